#pragma once
// Any JSON value, held so that stored entries this build cannot read are written back as they
// came. Deliberately no accessors and no equality: it only goes from JSON to JSON.
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace pellory {

struct JSONValue {
    struct Bool {
        bool value;
    };
    struct Number {
        double value;  // every JSON number, integral or not
    };
    struct String {
        std::string value;
    };
    struct Array {
        std::vector<JSONValue> elements;
    };
    struct Object {
        std::map<std::string, JSONValue> members;
    };
    struct Null {};

    std::variant<Bool, Number, String, Array, Object, Null> value;
};

}  // namespace pellory
