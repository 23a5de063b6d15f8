// AI providers' replies: answers, model lists and error bodies in every dialect.
#include <cstdint>
#include <string>
#include <string_view>

#include "CoreKit/selection/Trimming.h"
#include "ai/AIClient.h"
#include "fuzz/FuzzCheck.h"

using namespace pellory;
using namespace pellory::ai;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    for (AIFamily family : {AIFamily::anthropic, AIFamily::openAICompatible, AIFamily::gemini}) {
        auto answer = AIClient::answer(body, family);
        if (answer) {
            FUZZ_CHECK(!answer->empty());
            FUZZ_CHECK(text::isValidUTF8(*answer));
            FUZZ_CHECK(text::trimmingWhitespaceAndNewlines(*answer).size() == answer->size());
        } else {
            FUZZ_CHECK(!answer.error().description().empty());
        }
        auto ids = AIClient::models(body, family);
        for (std::size_t i = 1; i < ids.size(); ++i) FUZZ_CHECK(ids[i - 1] <= ids[i]);
        if (family == AIFamily::gemini) {
            for (const auto& id : ids) FUZZ_CHECK(text::isValidUTF8(id));
        }
    }
    const std::string message = AIClient::errorMessage(body);
    FUZZ_CHECK(text::isValidUTF8(message));
    return 0;
}
