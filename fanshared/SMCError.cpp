#include "fanshared/SMCError.h"

#include <fmt/format.h>

#include "PlatformKit/fans/SMCTransport.h"

namespace pellory {

std::optional<SMCError> SMCError::fromKernReturn(std::int32_t code) {
    if (code == 0) return std::nullopt;
    if (code == notPrivilegedReturn) return of(Kind::notPrivileged);
    return kernel(code);
}

std::optional<SMCError> SMCError::fromResult(std::uint8_t result) {
    switch (result) {
    case 0: return std::nullopt;
    case 0x82: return of(Kind::firmwareHoldingKey);
    case 0x84: return of(Kind::keyNotFound);
    case 0x85: return of(Kind::keyNotReadable);
    case 0x86: return of(Kind::keyNotWritable);
    case 0x87: return of(Kind::sizeMismatch);
    default: return firmware(result);
    }
}

std::string SMCError::description() const {
    switch (kind) {
    case Kind::kernel:
        // The hardware-monitor transport reports the sysfs failures by these codes.
        if (code == platform::smcReturnIOError)
            return "A fan's file in the kernel's hardware monitors (/sys/class/hwmon) could not be read or written: "
                   "the driver reported an input/output error.";
        if (code == platform::smcReturnBadArgument)
            return "The kernel's hardware monitors do not take the value Pellory asked for.";
        if (code == platform::smcReturnNotOpen) return "The fan controller connection is not open.";
        return fmt::format("The fan controller call failed (code 0x{:08X}).", static_cast<std::uint32_t>(code));
    case Kind::firmware: return fmt::format("The fan controller refused the call (result 0x{:02X}).", result);
    case Kind::unexpectedType: return "The fan controller key holds an unexpected type (" + type + ").";
    case Kind::layoutChanged:
        return "This build talks to the fan controller in an unexpected format, so fan readings are off.";
    case Kind::serviceUnavailable: return "This computer has no fan controller that Pellory can read.";
    case Kind::notOpen: return "The fan controller connection is not open.";
    case Kind::invalidKey: return "A fan controller key must be four characters.";
    case Kind::notPrivileged: return "The fan controller refused the call without administrator rights.";
    case Kind::firmwareHoldingKey: return "The fan controller firmware is holding this key.";
    case Kind::keyNotFound: return "This computer has no such fan controller key.";
    case Kind::keyNotReadable: return "The fan controller key cannot be read.";
    case Kind::keyNotWritable: return "The fan controller key cannot be written.";
    case Kind::sizeMismatch: return "The fan controller key has a different size than expected.";
    }
    return "The fan controller call failed.";
}

}  // namespace pellory
