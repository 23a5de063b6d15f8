#include "netshared/NetFilterCall.h"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

namespace pellory::net {

namespace {

constexpr std::array<std::pair<std::string_view, NetFilterCall>, 9> spellings{{
    {"hello", NetFilterCall::hello},
    {"helloWithReply:", NetFilterCall::hello},
    {"hello(reply:)", NetFilterCall::hello},
    {"flowsSinceToken", NetFilterCall::flowsSinceToken},
    {"flowsSinceToken:reply:", NetFilterCall::flowsSinceToken},
    {"flows(sinceToken:reply:)", NetFilterCall::flowsSinceToken},
    {"status", NetFilterCall::status},
    {"statusWithReply:", NetFilterCall::status},
    {"status(reply:)", NetFilterCall::status},
}};

}  // namespace

std::optional<NetFilterCall> netFilterCall(std::string_view name) {
    for (const auto& [spelling, call] : spellings)
        if (spelling == name) return call;
    return std::nullopt;
}

std::string encode(const NetFilterRequest& request) {
    nlohmann::json object{{"call", callName(request.call)}};
    if (request.call == NetFilterCall::flowsSinceToken) object["token"] = request.token;
    return object.dump();
}

std::optional<NetFilterRequest> decodeRequest(std::string_view data) {
    const auto json = nlohmann::json::parse(data, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    const auto name = json.find("call");
    if (name == json.end() || !name->is_string()) return std::nullopt;
    const auto call = netFilterCall(name->get_ref<const std::string&>());
    if (!call) return std::nullopt;
    NetFilterRequest request{*call, 0};
    if (*call != NetFilterCall::flowsSinceToken) return request;
    const auto token = json.find("token");
    // A token past the 64-bit range arrives as an unsigned or a fraction: refused alike.
    if (token == json.end() || !token->is_number_integer()) return std::nullopt;
    if (token->is_number_unsigned() && token->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
    request.token = token->get<std::int64_t>();
    return request;
}

}  // namespace pellory::net
