#pragma once
// The failure of reading a stored value; its description is a complete sentence.
#include <string>

namespace pellory {

struct DecodingError {
    enum class Kind { typeMismatch, keyNotFound, valueNotFound, dataCorrupted };
    Kind kind = Kind::dataCorrupted;
    std::string message;

    const std::string& description() const { return message; }
    friend bool operator==(const DecodingError&, const DecodingError&) = default;

    static DecodingError invalidNumberOfKeys() {
        return {Kind::typeMismatch, "Invalid number of keys found, expected one."};
    }
    static DecodingError missingKey(const std::string& key) {
        return {Kind::keyNotFound, "The required key \"" + key + "\" is missing."};
    }
    static DecodingError wrongType(const std::string& what, const std::string& expected) {
        return {Kind::typeMismatch, "The value of " + what + " is not " + expected + "."};
    }
    static DecodingError corrupted(std::string sentence) { return {Kind::dataCorrupted, std::move(sentence)}; }
};

}  // namespace pellory
