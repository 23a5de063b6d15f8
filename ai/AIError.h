#pragma once
// The failures of an AI request; description() is the sentence the answer panel shows.
#include <expected>
#include <string>

namespace pellory::ai {

struct AIError {
    enum class Kind { badBaseURL, http, refused, transport, onDevice, noAPIKey, noBaseURL, emptyResponse };

    Kind kind = Kind::emptyResponse;
    long status = 0;   // http only; 0 stands for a reply that was not HTTP
    std::string text;  // the base URL, the server's message, the explanation or the sentence

    static AIError badBaseURL(std::string url) { return {Kind::badBaseURL, 0, std::move(url)}; }
    static AIError http(long status, std::string message) { return {Kind::http, status, std::move(message)}; }
    static AIError refused(std::string explanation) { return {Kind::refused, 0, std::move(explanation)}; }
    static AIError transport(std::string description) { return {Kind::transport, 0, std::move(description)}; }
    static AIError onDevice(std::string sentence) { return {Kind::onDevice, 0, std::move(sentence)}; }
    static AIError noAPIKey() { return {Kind::noAPIKey, 0, {}}; }
    static AIError noBaseURL() { return {Kind::noBaseURL, 0, {}}; }
    static AIError emptyResponse() { return {Kind::emptyResponse, 0, {}}; }

    std::string description() const;

    friend bool operator==(const AIError&, const AIError&) = default;
};

template <typename T>
using AIResult = std::expected<T, AIError>;

}  // namespace pellory::ai
