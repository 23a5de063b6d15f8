#include "Pellory/vault/VaultWiring.h"

#include "Pellory/app/AppCoordinator.h"
#include "Pellory/selection/SelectionController.h"
#include "PlatformKit/pasteboard/Pasteboard.h"

namespace pellory {

VaultDependencies vaultDependencies(AppCoordinator& coordinator, std::shared_ptr<platform::Defaults> defaults) {
    std::weak_ptr<Vault> weakVault = coordinator.vault();
    std::weak_ptr<selection::SelectionController> weakSelection = coordinator.selection();
    VaultOwnerAuthentication owner{
        .availability = [weakVault]() -> std::expected<std::string, std::string> {
            auto vault = weakVault.lock();
            if (!vault) return std::unexpected(std::string("The vault is gone."));
            const auto available = vault->biometrics();
            if (available.isAvailable()) return available.description();
            return std::unexpected(available.reason);
        },
        .unlockWithShortcut =
            [weakVault](Vault::Completion done) {
                if (auto vault = weakVault.lock()) vault->unlockWithShortcut(std::move(done));
            },
    };
    return {
        .vault = coordinator.vault(),
        .settings = coordinator.settings(),
        .pasteboard = platform::pasteboard(),
        .owner = std::move(owner),
        .onVisibilityChanged =
            [weakSelection](bool open) {
                if (auto selection = weakSelection.lock()) selection->setSuspended(open);
            },
        .defaults = std::move(defaults),
    };
}

}  // namespace pellory
