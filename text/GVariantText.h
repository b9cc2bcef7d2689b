#pragma once

// Reads the text form in which GLib prints a D-Bus value (what `gdbus call`
// prints for a reply): tuples "(...)", arrays "[...]", dictionaries
// "{key: value, ...}", variants "<...>", strings in single or double quotes,
// numbers, booleans, with the type words and "@type" annotations GLib puts
// before a value where its type would be ambiguous ("uint32 2",
// "@a{sv} {}"). Maybe values, byte strings and handles are not read.

#include <string>
#include <vector>

struct GVariantValue {
    enum class Kind { Number, Boolean, String, Tuple, Array, Dictionary, Variant };

    Kind kind = Kind::Tuple;
    double number = 0.0; // every integer and floating-point type
    bool boolean = false;
    std::string text; // String: UTF-8
    // Tuple and Array: the members; Variant: the one value inside;
    // Dictionary: keys and values alternately.
    std::vector<GVariantValue> items;

    bool IsTuple() const { return kind == Kind::Tuple; }
    bool IsArray() const { return kind == Kind::Array; }
    bool IsNumber() const { return kind == Kind::Number; }
    bool IsString() const { return kind == Kind::String; }

    // A dictionary's value for the string key `key`, a variant's content
    // taken out; nullptr when this is no dictionary or has no such key.
    const GVariantValue* Find(const std::string& key) const;
};

// Parses the whole text; on failure returns false and says why, with the
// byte offset, in `error`.
bool ParseGVariantText(const std::string& text, GVariantValue& value, std::string& error);
