#pragma once
// The fan controller's access layer: one connection through a transport, with the key
// information asked for on it cached until it closes. Every operation holds the reader's lock
// from start to end, so one reader may be shared between threads.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "PlatformKit/fans/SMCTransport.h"
#include "fanshared/SMCError.h"
#include "fanshared/SMCParamStruct.h"
#include "fanshared/SMCValue.h"

namespace pellory {

class SMCReader {
public:
    explicit SMCReader(std::shared_ptr<platform::SMCTransport> transport);
    ~SMCReader();
    SMCReader(const SMCReader&) = delete;
    SMCReader& operator=(const SMCReader&) = delete;

    bool isOpen() const;
    // Does nothing when already open.
    std::expected<void, SMCError> open();
    void close();

    std::expected<SMCKeyInfo, SMCError> keyInfo(std::string_view key);
    std::expected<SMCValue, SMCError> read(std::string_view key);
    // False for a key the controller does not have; any other failure is an error.
    std::expected<bool, SMCError> exists(std::string_view key);
    std::expected<std::int64_t, SMCError> keyCount();
    std::expected<std::string, SMCError> key(std::int64_t index);

private:
    std::expected<SMCKeyInfo, SMCError> lockedKeyInfo(std::uint32_t key);
    std::expected<SMCParamStruct, SMCError> lockedCall(const SMCParamStruct& input);

    mutable std::mutex lock_;
    std::shared_ptr<platform::SMCTransport> transport_;
    bool open_ = false;
    std::unordered_map<std::uint32_t, SMCKeyInfo> infoCache_;
};

}  // namespace pellory
