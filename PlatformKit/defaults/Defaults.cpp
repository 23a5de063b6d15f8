#include "PlatformKit/defaults/Defaults.h"

#include <plist/plist.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "PlatformKit/files/FileWriter.h"
#include "PlatformKit/log/Log.h"

namespace pellory::platform {
namespace {

struct PlistFree {
    void operator()(void* node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, PlistFree>;

// Deeper nesting than any preferences hold; it bounds the recursion on hostile input.
constexpr int maximumDepth = 512;

// libplist 2.2 passes dates as whole seconds plus microseconds and rounds them off on the way
// out; a one-object binary property list carries the exact seconds-since-2001 double instead.
constexpr std::size_t dateListSize = 50;
constexpr std::size_t dateObjectOffset = 8;

std::array<char, dateListSize> dateList(double seconds) {
    std::array<char, dateListSize> list{};
    std::memcpy(list.data(), "bplist00", 8);
    list[dateObjectOffset] = static_cast<char>(0x33);  // a date: eight bytes of big-endian double
    const auto bits = std::bit_cast<std::uint64_t>(seconds);
    for (int i = 0; i < 8; ++i) list[9 + static_cast<std::size_t>(i)] = static_cast<char>(bits >> (56 - 8 * i));
    list[17] = static_cast<char>(dateObjectOffset);  // the offset table: one one-byte entry
    // The trailer: offset and reference sizes, one object, root 0, offset table at 17.
    list[17 + 7] = 1;
    list[17 + 8] = 1;
    list[17 + 16] = 1;
    list[17 + 32] = 17;
    return list;
}

plist_t newDate(double seconds) {
    const auto list = dateList(seconds);
    plist_t node = nullptr;
    plist_from_bin(list.data(), static_cast<std::uint32_t>(list.size()), &node);
    if (node != nullptr && plist_get_node_type(node) == PLIST_DATE) return node;
    if (node != nullptr) plist_free(node);
    const double whole = std::floor(seconds);
    return plist_new_date(static_cast<std::int32_t>(whole), static_cast<std::int32_t>((seconds - whole) * 1e6));
}

double dateSeconds(plist_t node) {
    char* list = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(node, &list, &length);
    double seconds = 0;
    bool exact = false;
    if (list != nullptr && length >= dateObjectOffset + 9 && std::memcmp(list, "bplist00", 8) == 0 &&
        static_cast<unsigned char>(list[dateObjectOffset]) == 0x33) {
        std::uint64_t bits = 0;
        for (std::size_t i = 0; i < 8; ++i)
            bits = bits << 8 | static_cast<unsigned char>(list[dateObjectOffset + 1 + i]);
        seconds = std::bit_cast<double>(bits);
        exact = true;
    }
    std::free(list);
    if (exact) return seconds;
    std::int32_t whole = 0, micro = 0;
    plist_get_date_val(node, &whole, &micro);
    return whole + micro / 1e6;
}

bool isValidUTF8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t point = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            point = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            point = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            point = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = point << 6 | (next & 0x3F);
        }
        if ((length == 3 && point < 0x800) || (length == 4 && point < 0x10000) || point > 0x10FFFF ||
            (point >= 0xD800 && point <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

// Texts travel through libplist as C strings and UTF-16: a NUL would cut them short and
// malformed UTF-8 would come back changed.
std::optional<std::string> textProblem(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return "A text holds a NUL character.";
    if (!isValidUTF8(text)) return "A text is not valid UTF-8.";
    return std::nullopt;
}

// A dictionary key's text. libplist 2.2 hands keys out only through calls that assert their
// length equals strlen, which a key holding U+0000 in UTF-16 breaks: the process would abort on
// a damaged file. Its XML writer carries the key's full length, so the key is read from there.
std::expected<std::string, std::string> keyText(plist_t keyNode) {
    char* xml = nullptr;
    std::uint32_t length = 0;
    if (keyNode != nullptr) plist_to_xml(keyNode, &xml, &length);
    const std::string written(xml != nullptr ? xml : "", xml != nullptr ? length : 0);
    std::free(xml);
    constexpr std::string_view open = "<key>", close = "</key>";
    const auto begin = written.find(open);
    const auto end = written.rfind(close);
    if (begin == std::string::npos || end == std::string::npos || end < begin + open.size())
        return std::unexpected("A key of the property list cannot be read.");
    // The writer escapes only these three.
    std::string key;
    for (std::size_t i = begin + open.size(); i < end;) {
        bool replaced = false;
        for (const auto& [entity, character] :
             {std::pair{std::string_view("&amp;"), '&'}, std::pair{std::string_view("&lt;"), '<'},
              std::pair{std::string_view("&gt;"), '>'}}) {
            if (written.compare(i, entity.size(), entity) == 0) {
                key.push_back(character);
                i += entity.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) key.push_back(written[i++]);
    }
    return key;
}

std::expected<Node, std::string> toNode(const PropertyValue& value, int depth);

std::expected<Node, std::string> dictionaryNode(const PropertyDictionary& dictionary, int depth) {
    Node node(plist_new_dict());
    for (const auto& [key, item] : dictionary) {
        if (auto problem = textProblem(key)) return std::unexpected(*problem);
        auto child = toNode(item, depth + 1);
        if (!child) return std::unexpected(child.error());
        plist_dict_set_item(node.get(), key.c_str(), child->release());
    }
    return node;
}

std::expected<Node, std::string> toNode(const PropertyValue& value, int depth) {
    if (depth > maximumDepth) return std::unexpected("The property list is nested too deeply.");
    struct Visitor {
        int depth;
        std::expected<Node, std::string> operator()(bool v) const { return Node(plist_new_bool(v ? 1 : 0)); }
        // Negative numbers go out as the two's-complement eight-byte integer that readers take as signed.
        std::expected<Node, std::string> operator()(std::int64_t v) const {
            return Node(plist_new_uint(static_cast<std::uint64_t>(v)));
        }
        std::expected<Node, std::string> operator()(double v) const { return Node(plist_new_real(v)); }
        std::expected<Node, std::string> operator()(const std::string& v) const {
            if (auto problem = textProblem(v)) return std::unexpected(*problem);
            return Node(plist_new_string(v.c_str()));
        }
        std::expected<Node, std::string> operator()(const Bytes& v) const {
            return Node(plist_new_data(reinterpret_cast<const char*>(v.data()), v.size()));
        }
        std::expected<Node, std::string> operator()(const PropertyDate& v) const {
            return Node(newDate(v.secondsSince2001));
        }
        std::expected<Node, std::string> operator()(const PropertyArray& v) const {
            Node node(plist_new_array());
            for (const auto& item : v) {
                auto child = toNode(item, depth + 1);
                if (!child) return std::unexpected(child.error());
                plist_array_append_item(node.get(), child->release());
            }
            return node;
        }
        std::expected<Node, std::string> operator()(const PropertyDictionary& v) const {
            return dictionaryNode(v, depth);
        }
    };
    return std::visit(Visitor{depth}, value.storage());
}

std::expected<PropertyValue, std::string> fromNode(plist_t node, int depth) {
    if (depth > maximumDepth) return std::unexpected("The property list is nested too deeply.");
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return PropertyValue(value != 0);
    }
    case PLIST_UINT: {
        std::uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return PropertyValue(static_cast<std::int64_t>(value));
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return PropertyValue(value);
    }
    case PLIST_STRING: {
        std::uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        std::string value = text != nullptr ? std::string(text, length) : std::string();
        // What could not be written back is refused here, so the file is set aside whole.
        if (auto problem = textProblem(value)) return std::unexpected(*problem);
        return PropertyValue(std::move(value));
    }
    case PLIST_DATA: {
        std::uint64_t length = 0;
        const char* data = plist_get_data_ptr(node, &length);
        const auto* begin = reinterpret_cast<const std::uint8_t*>(data);
        return PropertyValue(data != nullptr ? Bytes(begin, begin + length) : Bytes());
    }
    case PLIST_DATE: return PropertyValue(PropertyDate{dateSeconds(node)});
    case PLIST_ARRAY: {
        PropertyArray array;
        const std::uint32_t count = plist_array_get_size(node);
        array.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            auto item = fromNode(plist_array_get_item(node, i), depth + 1);
            if (!item) return std::unexpected(item.error());
            array.push_back(std::move(*item));
        }
        return PropertyValue(std::move(array));
    }
    case PLIST_DICT: {
        PropertyDictionary dictionary;
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(node, &iterator);
        std::optional<std::string> failure;
        for (;;) {
            plist_t item = nullptr;
            plist_dict_next_item(node, iterator, nullptr, &item);
            if (item == nullptr) break;
            auto key = keyText(plist_dict_item_get_key(item));
            if (key) {
                if (auto problem = textProblem(*key)) key = std::unexpected(*problem);
            }
            if (!key) {
                failure = key.error();
                break;
            }
            auto value = fromNode(item, depth + 1);
            if (!value) {
                failure = value.error();
                break;
            }
            dictionary.insert_or_assign(std::move(*key), std::move(*value));
        }
        std::free(iterator);
        if (failure) return std::unexpected(*failure);
        return PropertyValue(std::move(dictionary));
    }
    default: return std::unexpected("The property list holds a value of a kind that preferences cannot hold.");
    }
}

}  // namespace

std::expected<Bytes, std::string> encodeBinaryPropertyList(const PropertyDictionary& root) {
    auto node = dictionaryNode(root, 0);
    if (!node) return std::unexpected(node.error());
    char* list = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(node->get(), &list, &length);
    if (list == nullptr) return std::unexpected("The property list could not be encoded.");
    Bytes bytes(reinterpret_cast<const std::uint8_t*>(list), reinterpret_cast<const std::uint8_t*>(list) + length);
    std::free(list);
    return bytes;
}

std::expected<PropertyDictionary, std::string> decodePropertyList(const Bytes& bytes) {
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected("The property list is too large.");
    plist_t raw = nullptr;
    // Tells binary from XML by the "bplist00" header.
    plist_from_memory(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()), &raw);
    Node root(raw);
    if (!root) return std::unexpected("The data is not a property list.");
    if (plist_get_node_type(root.get()) != PLIST_DICT)
        return std::unexpected("The property list’s top level is not a dictionary.");
    auto value = fromNode(root.get(), 0);
    if (!value) return std::unexpected(value.error());
    return std::move(*std::get_if<PropertyDictionary>(&value->storage()));
}

struct Defaults::Domain {
    explicit Domain(std::filesystem::path path) : file(std::move(path)) {}

    const std::filesystem::path file;
    mutable std::mutex mutex;
    bool loaded = false;
    PropertyDictionary values;
    // Set when the file exists but could be neither read nor moved aside: writing would
    // replace it, so writes fail until a reload succeeds.
    std::optional<FileError> blocked;
    std::optional<std::filesystem::path> movedAside;
    // How the last save ended, once the writer got to it.
    std::optional<FileError> writeFailure;

    // Requires `mutex`: the dictionary as the file will hold it, unless writes are refused.
    std::expected<Bytes, FileError> encodedForWrite() const;

    // Requires `mutex`.
    void ensureLoaded() {
        if (!loaded) load();
    }

    // Requires `mutex`.
    void load() {
        loaded = true;
        values.clear();
        blocked.reset();
        movedAside.reset();
        auto contents = files::readFile(file, files::largestOwnFile);
        if (!contents) {
            const FileError& error = contents.error();
            if (error.kind == FileError::Kind::notFound) return;
            // A transient failure keeps the file where it is; only a file that will never read is moved.
            if (error.kind != FileError::Kind::permissionDenied && error.kind != FileError::Kind::unsuitable &&
                error.errorNumber != EISDIR) {
                blocked = error;
                return;
            }
            moveAsideOrBlock(error);
            return;
        }
        auto decoded = decodePropertyList(Bytes(contents->begin(), contents->end()));
        if (decoded) {
            values = std::move(*decoded);
            return;
        }
        moveAsideOrBlock(FileError{FileError::Kind::invalidData, file, decoded.error(), FileError::Operation::read});
    }

    void moveAsideOrBlock(const FileError& readError) {
        if (auto moved = files::moveAside(file, "corrupt"))
            movedAside = *moved;
        else
            blocked = readError;
    }
};

namespace {

std::shared_ptr<Defaults::Domain> sharedDomain(const std::filesystem::path& file) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<Defaults::Domain>> domains;
    std::lock_guard lock(mutex);
    auto& slot = domains[file.string()];
    if (!slot) slot = std::make_shared<Defaults::Domain>(file);
    return slot;
}

bool isValidDomainName(std::string_view domain) {
    return !domain.empty() && domain != "." && domain != ".." && domain.find('/') == std::string_view::npos &&
           domain.find('\0') == std::string_view::npos;
}

FileError encodingError(const std::filesystem::path& file, std::string detail) {
    return FileError{FileError::Kind::invalidData, file, std::move(detail), FileError::Operation::write};
}

}  // namespace

std::expected<Bytes, FileError> Defaults::Domain::encodedForWrite() const {
    if (blocked) return std::unexpected(*blocked);
    auto bytes = encodeBinaryPropertyList(values);
    if (!bytes) return std::unexpected(encodingError(file, bytes.error()));
    return std::move(*bytes);
}

namespace {

const Logger& defaultsLogger() {
    static const Logger logger("com.veskor.pellory", "defaults");
    return logger;
}

}  // namespace

// Requires the domain's `mutex`. The file is written on the one file writer: the newest
// dictionary reaches the disk after the older ones, and a burst of changes shares a write.
std::expected<void, FileError> Defaults::saveSoon(const std::shared_ptr<Domain>& shared) {
    auto bytes = shared->encodedForWrite();
    if (!bytes) return std::unexpected(bytes.error());
    files::writeSoon(shared->file, std::string(bytes->begin(), bytes->end()),
                     [weak = std::weak_ptr(shared)](const std::expected<void, FileError>& result) {
                         auto domain = weak.lock();
                         if (!domain) return;
                         {
                             std::lock_guard lock(domain->mutex);
                             if (result)
                                 domain->writeFailure.reset();
                             else
                                 domain->writeFailure = result.error();
                         }
                         if (!result)
                             defaultsLogger().error("Could not save preferences: {public}",
                                                    result.error().description());
                     });
    return {};
}

Defaults::Defaults(std::string domain) : domain_(std::move(domain)), shared_(sharedDomain(fileForDomain(domain_))) {}

std::shared_ptr<Defaults> Defaults::standard() { return std::make_shared<Defaults>("com.veskor.pellory"); }

bool Defaults::isValidDomain(std::string_view domain) { return isValidDomainName(domain); }

std::filesystem::path Defaults::fileForDomain(std::string_view domain) {
    if (!isValidDomainName(domain))
        throw std::invalid_argument("A preferences domain must be a plain file name: \"" + std::string(domain) + "\"");
    return files::configDirectory() / "preferences" / (std::string(domain) + ".plist");
}

std::optional<PropertyValue> Defaults::object(std::string_view key) const {
    std::lock_guard lock(shared_->mutex);
    shared_->ensureLoaded();
    auto found = shared_->values.find(key);
    if (found == shared_->values.end()) return std::nullopt;
    return found->second;
}

std::optional<bool> Defaults::boolean(std::string_view key) const {
    auto value = object(key);
    if (!value || !value->is<bool>()) return std::nullopt;
    return *value->as<bool>();
}

// Preferences written by other tools may hold a whole number as a real (both are just
// numbers there), so a real with no fraction that fits counts as an integer. Booleans and
// texts of digits do not.
std::optional<std::int64_t> Defaults::integer(std::string_view key) const {
    auto value = object(key);
    if (!value) return std::nullopt;
    if (const auto* number = value->as<std::int64_t>()) return *number;
    if (const auto* real = value->as<double>()) {
        constexpr double limit = 9223372036854775808.0;  // 2^63
        if (std::isfinite(*real) && std::trunc(*real) == *real && *real >= -limit && *real < limit)
            return static_cast<std::int64_t>(*real);
    }
    return std::nullopt;
}

std::optional<double> Defaults::real(std::string_view key) const {
    auto value = object(key);
    if (!value) return std::nullopt;
    if (const auto* real = value->as<double>()) return *real;
    if (const auto* number = value->as<std::int64_t>()) return static_cast<double>(*number);
    return std::nullopt;
}

std::optional<std::string> Defaults::string(std::string_view key) const {
    auto value = object(key);
    if (!value || !value->is<std::string>()) return std::nullopt;
    return *value->as<std::string>();
}

std::optional<Bytes> Defaults::data(std::string_view key) const {
    auto value = object(key);
    if (!value || !value->is<Bytes>()) return std::nullopt;
    return *value->as<Bytes>();
}

std::optional<std::vector<std::string>> Defaults::stringArray(std::string_view key) const {
    auto value = object(key);
    if (!value) return std::nullopt;
    const auto* array = value->as<PropertyArray>();
    if (array == nullptr) return std::nullopt;
    std::vector<std::string> texts;
    texts.reserve(array->size());
    for (const auto& item : *array) {
        const auto* text = item.as<std::string>();
        if (text == nullptr) return std::nullopt;
        texts.push_back(*text);
    }
    return texts;
}

std::optional<PropertyDictionary> Defaults::dictionary(std::string_view key) const {
    auto value = object(key);
    if (!value || !value->is<PropertyDictionary>()) return std::nullopt;
    return *value->as<PropertyDictionary>();
}

PropertyDictionary Defaults::dictionaryRepresentation() const {
    std::lock_guard lock(shared_->mutex);
    shared_->ensureLoaded();
    return shared_->values;
}

std::expected<void, FileError> Defaults::set(std::string_view key, PropertyValue value) {
    Domain& domain = *shared_;
    std::lock_guard lock(domain.mutex);
    domain.ensureLoaded();
    // A value the file cannot carry is refused outright, or it would fail every later write.
    PropertyDictionary single;
    single.emplace(std::string(key), value);
    if (auto checked = dictionaryNode(single, 0); !checked)
        return std::unexpected(encodingError(domain.file, checked.error()));
    domain.values.insert_or_assign(std::string(key), std::move(value));
    return saveSoon(shared_);
}

std::expected<void, FileError> Defaults::remove(std::string_view key) {
    Domain& domain = *shared_;
    std::lock_guard lock(domain.mutex);
    domain.ensureLoaded();
    auto found = domain.values.find(key);
    if (found == domain.values.end()) return {};
    domain.values.erase(found);
    return saveSoon(shared_);
}

std::expected<void, FileError> Defaults::synchronize() {
    files::flushWrites();
    std::lock_guard lock(shared_->mutex);
    if (shared_->writeFailure) return std::unexpected(*shared_->writeFailure);
    return {};
}

void Defaults::synchronizeAll() { files::flushWrites(); }

std::optional<std::filesystem::path> Defaults::movedAside() const {
    std::lock_guard lock(shared_->mutex);
    shared_->ensureLoaded();
    return shared_->movedAside;
}

void Defaults::reloadFromDisk() {
    // Saves still queued would land after the read and undo it.
    files::flushWrites();
    std::lock_guard lock(shared_->mutex);
    shared_->load();
}

}  // namespace pellory::platform
