#pragma once
// A small JSON reader for the JSON that tools print and packages ship
// (TopoJSON outlines, a compositor's list of outputs): objects, arrays,
// numbers, strings, literals. Numbers are kept as doubles.

#include <map>
#include <memory>
#include <string>
#include <vector>

class JsonValue {
public:
    enum class Kind { Null, Bool, Number, String, Array, Object };

    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0.0;
    std::string text;
    std::vector<JsonValue> items;             // Array
    std::map<std::string, JsonValue> members; // Object

    bool IsArray() const { return kind == Kind::Array; }
    bool IsObject() const { return kind == Kind::Object; }
    bool IsNumber() const { return kind == Kind::Number; }
    bool IsString() const { return kind == Kind::String; }

    // The member of that name, or nullptr when absent or when this is no object.
    const JsonValue* Find(const std::string& name) const;
};

// Parses the whole text; on failure returns false and describes the problem
// with its byte offset in `error`.
bool ParseJson(const std::string& text, JsonValue& value, std::string& error);
