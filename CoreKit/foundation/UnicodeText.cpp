#include "CoreKit/foundation/UnicodeText.h"

#include <unicode/bytestream.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "CoreKit/selection/Trimming.h"

namespace pellory::text {
namespace {

bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

struct BreakIteratorCloser {
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};

// Making a character break iterator loads its rules; one per thread is kept.
UBreakIterator* characterBreaks() {
    thread_local std::unique_ptr<UBreakIterator, BreakIteratorCloser> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UBreakIterator, BreakIteratorCloser> made(ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    return iterator.get();
}

// Calls `boundary(offset)` for each character boundary after the start, until it returns false.
template <class Boundary>
void forEachBoundary(std::string_view text, Boundary boundary) {
    if (isASCII(text)) {
        // Among ASCII characters only a carriage return and line feed make one character.
        for (std::size_t i = 0; i < text.size();) {
            i += (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            if (!boundary(i)) return;
        }
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
    UBreakIterator* iterator = characterBreaks();
    if (U_FAILURE(status) || iterator == nullptr) {
        utext_close(utext);
        for (std::size_t i = 0; i < text.size();) {
            i += scalarAt(text, i).length;
            if (!boundary(i)) return;
        }
        return;
    }
    ubrk_setUText(iterator, utext, &status);
    for (std::int32_t next = ubrk_next(iterator); next != UBRK_DONE; next = ubrk_next(iterator))
        if (!boundary(static_cast<std::size_t>(next))) break;
    // The iterator keeps no pointer into a text it no longer reads.
    UErrorCode reset = U_ZERO_ERROR;
    UText* empty = utext_openUTF8(nullptr, "", 0, &reset);
    ubrk_setUText(iterator, empty, &reset);
    utext_close(empty);
    utext_close(utext);
}

}  // namespace

std::size_t characterCount(std::string_view text) {
    if (isASCII(text)) {
        std::size_t pairs = 0;
        for (std::size_t i = 0; i + 1 < text.size(); ++i)
            if (text[i] == '\r' && text[i + 1] == '\n') ++pairs;
        return text.size() - pairs;
    }
    std::size_t count = 0;
    forEachBoundary(text, [&](std::size_t) {
        ++count;
        return true;
    });
    return count;
}

std::size_t characterCountUpTo(std::string_view text, std::size_t limit) {
    // No character is shorter than a byte.
    if (text.size() <= limit) return characterCount(text);
    std::size_t count = 0;
    forEachBoundary(text, [&](std::size_t) { return ++count <= limit; });
    return count;
}

std::string_view characterPrefix(std::string_view text, std::size_t count) {
    if (count == 0) return text.substr(0, 0);
    std::size_t seen = 0;
    std::size_t end = text.size();
    forEachBoundary(text, [&](std::size_t offset) {
        if (++seen < count) return true;
        end = offset;
        return false;
    });
    return text.substr(0, end);
}

std::size_t wordCount(std::string_view text) {
    std::size_t words = 0;
    bool inWord = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto scalar = scalarAt(text, i);
        i += scalar.length;
        if (isWhitespace(scalar.value) || isNewline(scalar.value)) {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++words;
        }
    }
    return words;
}

std::string canonicalForm(std::string_view text) {
    if (isASCII(text)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return std::string(text);
    std::string result;
    result.reserve(text.size());
    icu::StringByteSink<std::string> sink(&result);
    nfc->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())), sink, nullptr, status);
    if (U_FAILURE(status)) return std::string(text);
    return result;
}

std::string matchingKey(std::string_view text) {
    if (isASCII(text)) {
        std::string result(text);
        for (char& c : result)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return result;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) return std::string(text);
    icu::UnicodeString folded =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    folded.foldCase(U_FOLD_CASE_DEFAULT);
    icu::UnicodeString decomposed = nfd->normalize(folded, status);
    if (U_FAILURE(status)) return std::string(text);
    // Diacritics are the non-spacing marks that decomposition splits off their letters.
    icu::UnicodeString bare;
    for (std::int32_t i = 0; i < decomposed.length();) {
        const UChar32 character = decomposed.char32At(i);
        if (u_charType(character) != U_NON_SPACING_MARK) bare.append(character);
        i += U16_LENGTH(character);
    }
    std::string result;
    bare.toUTF8String(result);
    return result;
}

std::string lowercased(std::string_view text) {
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    unicode.toLower(icu::Locale::getRoot());
    std::string result;
    unicode.toUTF8String(result);
    return result;
}

}  // namespace pellory::text
