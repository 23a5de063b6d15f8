#include "signing/Requirement.h"

#include <fmt/format.h>

#include <optional>

namespace pellory {
namespace {

struct Token {
    enum class Kind {
        word,  // keywords, bare identifiers, slots, bracketed keys
        text,  // "..." with its escapes resolved
        hex,   // H"..." in lower case
        leftParen,
        rightParen,
        leftBracket,
        rightBracket,
        bang,
        equal,
        notEqual,
        less,
        greater,
        lessOrEqual,
        greaterOrEqual,
        end,
    };
    Kind kind = Kind::end;
    std::string value;
    std::size_t offset = 0;
};

bool isWordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char lowered(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

using Tokens = std::vector<Token>;

std::expected<Tokens, RequirementError> tokenize(std::string_view text) {
    Tokens tokens;
    std::size_t i = 0;
    auto fail = [](std::size_t offset, std::string reason) {
        return std::unexpected(RequirementError{offset, std::move(reason)});
    };
    while (i < text.size()) {
        const char c = text[i];
        const std::size_t start = i;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i;
        } else if (c == 'H' && i + 1 < text.size() && text[i + 1] == '"') {
            i += 2;
            std::string hash;
            while (i < text.size() && text[i] != '"') {
                if (!isHexDigit(text[i])) return fail(i, "a hash holds only hexadecimal digits");
                hash += lowered(text[i++]);
            }
            if (i == text.size()) return fail(start, "the hash is not closed");
            ++i;
            if (hash.empty() || hash.size() % 2 != 0) return fail(start, "a hash needs whole bytes");
            tokens.push_back({Token::Kind::hex, std::move(hash), start});
        } else if (c == '"') {
            ++i;
            std::string value;
            for (;;) {
                if (i == text.size()) return fail(start, "the quoted text is not closed");
                if (text[i] == '"') break;
                if (text[i] == '\\') {
                    if (++i == text.size()) return fail(start, "the quoted text is not closed");
                }
                value += text[i++];
            }
            ++i;
            tokens.push_back({Token::Kind::text, std::move(value), start});
        } else if (isWordCharacter(c)) {
            while (i < text.size() && isWordCharacter(text[i])) ++i;
            tokens.push_back({Token::Kind::word, std::string(text.substr(start, i - start)), start});
        } else {
            const bool followedByEqual = i + 1 < text.size() && text[i + 1] == '=';
            Token::Kind kind;
            switch (c) {
            case '(': kind = Token::Kind::leftParen; break;
            case ')': kind = Token::Kind::rightParen; break;
            case '[': kind = Token::Kind::leftBracket; break;
            case ']': kind = Token::Kind::rightBracket; break;
            case '=': kind = Token::Kind::equal; break;
            case '!': kind = followedByEqual ? Token::Kind::notEqual : Token::Kind::bang; break;
            case '<': kind = followedByEqual ? Token::Kind::lessOrEqual : Token::Kind::less; break;
            case '>': kind = followedByEqual ? Token::Kind::greaterOrEqual : Token::Kind::greater; break;
            default: return fail(i, "this character has no meaning in a requirement");
            }
            const bool twoCharacters = followedByEqual && (c == '!' || c == '<' || c == '>');
            i += twoCharacters ? 2 : 1;
            tokens.push_back({kind, {}, start});
        }
    }
    tokens.push_back({Token::Kind::end, {}, text.size()});
    return tokens;
}

// Dot-separated runs of digits, at least two of them.
bool isObjectIdentifier(std::string_view oid) {
    std::size_t parts = 0;
    std::size_t run = 0;
    for (char c : oid) {
        if (c == '.') {
            if (run == 0) return false;
            ++parts;
            run = 0;
        } else if (isDigit(c)) {
            ++run;
        } else {
            return false;
        }
    }
    return run > 0 && parts >= 1;
}

bool isSubjectField(std::string_view field) {
    if (field.empty()) return false;
    for (char c : field)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

class Parser {
public:
    explicit Parser(Tokens tokens) : tokens_(std::move(tokens)) {}

    std::expected<Requirement, RequirementError> run() {
        if (!expression()) return std::unexpected(*error_);
        if (peek().kind != Token::Kind::end) return std::unexpected(errorAt(peek(), "“and” or “or” was expected"));
        return std::move(result_);
    }

private:
    using Index = std::optional<Requirement::NodeIndex>;

    const Token& peek() const { return tokens_[position_]; }
    const Token& take() { return tokens_[position_ == tokens_.size() - 1 ? position_ : position_++]; }
    bool atWord(std::string_view word) const { return peek().kind == Token::Kind::word && peek().value == word; }

    RequirementError errorAt(const Token& token, std::string reason) const {
        return RequirementError{token.offset, std::move(reason)};
    }
    Index fail(const Token& token, std::string reason) {
        error_ = errorAt(token, std::move(reason));
        return std::nullopt;
    }
    bool failed(const Token& token, std::string reason) {
        fail(token, std::move(reason));
        return false;
    }

    // Built in place: moving a whole node through the variant makes GCC 12 warn, wrongly,
    // about the strings of the alternatives it does not hold.
    template <class Alternative>
    Requirement::NodeIndex add(Alternative alternative) {
        result_.nodes.emplace_back(std::in_place_type<Alternative>, std::move(alternative));
        return result_.nodes.size() - 1;
    }

    bool expect(Token::Kind kind, std::string_view what) {
        if (peek().kind == kind) {
            take();
            return true;
        }
        return failed(peek(), fmt::format("{} was expected", what));
    }

    bool expectWord(std::string_view word) {
        if (atWord(word)) {
            take();
            return true;
        }
        return failed(peek(), fmt::format("“{}” was expected", word));
    }

    std::optional<std::string> text() {
        if (peek().kind != Token::Kind::text) {
            fail(peek(), "a quoted text was expected");
            return std::nullopt;
        }
        return take().value;
    }

    Index expression() {
        Index left = conjunction();
        while (left && atWord("or")) {
            take();
            const Index right = conjunction();
            if (!right) return std::nullopt;
            left = add(Requirement::Or{*left, *right});
        }
        return left;
    }

    Index conjunction() {
        Index left = unary();
        while (left && atWord("and")) {
            take();
            const Index right = unary();
            if (!right) return std::nullopt;
            left = add(Requirement::And{*left, *right});
        }
        return left;
    }

    Index unary() {
        const Token& token = peek();
        if (token.kind == Token::Kind::bang) {
            take();
            if (++depth_ > Requirement::maxDepth) return fail(token, "the requirement is nested too deeply");
            const Index operand = unary();
            --depth_;
            if (!operand) return std::nullopt;
            return add(Requirement::Not{*operand});
        }
        if (token.kind == Token::Kind::leftParen) {
            take();
            if (++depth_ > Requirement::maxDepth) return fail(token, "the requirement is nested too deeply");
            const Index inner = expression();
            --depth_;
            if (!inner || !expect(Token::Kind::rightParen, "“)”")) return std::nullopt;
            return inner;
        }
        return primary();
    }

    Index primary() {
        const Token& token = peek();
        if (token.kind != Token::Kind::word) return fail(token, "a requirement clause was expected");
        const std::string keyword = take().value;
        if (keyword == "anchor") {
            if (!expectWord("apple")) return std::nullopt;
            if (atWord("generic")) {
                take();
                return add(Requirement::AnchorAppleGeneric{});
            }
            return add(Requirement::AnchorApple{});
        }
        if (keyword == "certificate") return certificate();
        if (keyword == "identifier") {
            if (peek().kind == Token::Kind::word && peek().value != "and" && peek().value != "or")
                return add(Requirement::Identifier{take().value});
            auto value = text();
            if (!value) return std::nullopt;
            return add(Requirement::Identifier{std::move(*value)});
        }
        if (keyword == "info") return info();
        if (keyword == "cdhash") {
            if (peek().kind != Token::Kind::hex) return fail(peek(), "a hash H\"…\" was expected");
            return add(Requirement::CDHash{take().value});
        }
        if (keyword == "team") {
            if (!expectWord("identifier")) return std::nullopt;
            auto value = text();
            if (!value) return std::nullopt;
            return add(Requirement::TeamIdentifier{std::move(*value)});
        }
        return fail(token, "a requirement clause was expected");
    }

    std::optional<std::string> bracketedWord(std::string_view what) {
        if (!expect(Token::Kind::leftBracket, "“[”")) return std::nullopt;
        if (peek().kind != Token::Kind::word) {
            fail(peek(), fmt::format("{} was expected", what));
            return std::nullopt;
        }
        std::string word = take().value;
        if (!expect(Token::Kind::rightBracket, "“]”")) return std::nullopt;
        return word;
    }

    Index certificate() {
        const Token& slotToken = peek();
        if (slotToken.kind != Token::Kind::word) return fail(slotToken, "a certificate position was expected");
        Requirement::CertificateSlot slot;
        const std::string& name = slotToken.value;
        if (name == "leaf") {
            slot.kind = Requirement::CertificateSlot::Kind::leaf;
        } else if (name == "root") {
            slot.kind = Requirement::CertificateSlot::Kind::root;
        } else if (!name.empty() && name.size() <= 9 && name.find_first_not_of("0123456789") == std::string::npos) {
            slot.kind = Requirement::CertificateSlot::Kind::position;
            slot.position = static_cast<std::uint32_t>(std::stoul(name));
        } else {
            return fail(slotToken, "a certificate position was expected");
        }
        take();
        const Token& keyToken = peek();
        auto key = bracketedWord("a certificate field");
        if (!key) return std::nullopt;
        if (key->starts_with("field.")) {
            std::string oid = key->substr(6);
            if (!isObjectIdentifier(oid)) return fail(keyToken, "an object identifier was expected");
            if (!expectWord("exists")) return std::nullopt;
            return add(Requirement::CertificateField{slot, std::move(oid)});
        }
        if (key->starts_with("subject.")) {
            std::string field = key->substr(8);
            if (!isSubjectField(field)) return fail(keyToken, "a subject field name was expected");
            if (!expect(Token::Kind::equal, "“=”")) return std::nullopt;
            auto value = text();
            if (!value) return std::nullopt;
            return add(Requirement::CertificateSubject{slot, std::move(field), std::move(*value)});
        }
        return fail(keyToken, "a certificate field was expected");
    }

    Index info() {
        auto key = bracketedWord("an information key");
        if (!key) return std::nullopt;
        Requirement::Comparison comparison;
        switch (peek().kind) {
        case Token::Kind::equal: comparison = Requirement::Comparison::equal; break;
        case Token::Kind::notEqual: comparison = Requirement::Comparison::notEqual; break;
        case Token::Kind::less: comparison = Requirement::Comparison::less; break;
        case Token::Kind::greater: comparison = Requirement::Comparison::greater; break;
        case Token::Kind::lessOrEqual: comparison = Requirement::Comparison::lessOrEqual; break;
        case Token::Kind::greaterOrEqual: comparison = Requirement::Comparison::greaterOrEqual; break;
        default: return fail(peek(), "a comparison was expected");
        }
        take();
        auto value = text();
        if (!value) return std::nullopt;
        return add(Requirement::Info{std::move(*key), comparison, std::move(*value)});
    }

    Tokens tokens_;
    std::size_t position_ = 0;
    std::size_t depth_ = 0;
    Requirement result_;
    std::optional<RequirementError> error_;
};

}  // namespace

std::string RequirementError::description() const {
    return fmt::format("The code requirement could not be compiled: {} at offset {}.", reason, offset);
}

std::expected<Requirement, RequirementError> Requirement::compile(std::string_view text) {
    if (text.size() > maxTextSize) return std::unexpected(RequirementError{maxTextSize, "the text is too long"});
    auto tokens = tokenize(text);
    if (!tokens) return std::unexpected(tokens.error());
    return Parser(std::move(*tokens)).run();
}

}  // namespace pellory
