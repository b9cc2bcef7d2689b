/*
 * Builds a JsonValue tree by recursive descent. ParseValue chooses a reader by the first
 * character, and arrays and objects call it again for what they contain, with the depth raised by
 * one. The readers share a single position in the text, and each leaves it just behind what it has
 * read. Any failure stops the whole parse, and ParseDocument hands out the first message.
 */
#include "text/Json.h"

#include "text/Ascii.h"
#include "text/Utf8Append.h"

#include <cstdlib>

// Looks the name up without creating it. The pointer refers to the value stored in this object and
// is good only as long as that stays in place.
const JsonValue* JsonValue::Find(const std::string& name) const
{
    if (kind != Kind::Object)
        return nullptr;
    auto it = members.find(name);
    return it == members.end() ? nullptr : &it->second;
}

namespace {

// Reads one document and is then used up, as position and error are not reset. The text is held by
// reference and must outlive the parser.
class Parser {
public:
    explicit Parser(const std::string& text) : text_(text) {}

    bool ParseDocument(JsonValue& value, std::string& error)
    {
        bool ok = ParseValue(value, 0);
        if (ok) {
            SkipSpace();
            // Only space may follow the value, so two values in a row are refused.
            if (pos_ != text_.size())
                ok = Fail("unexpected text after the value");
        }
        if (!ok)
            error = error_;
        return ok;
    }

private:
    // Deep nesting only comes from broken or hostile files; TopoJSON needs five levels.
    static constexpr int kMaxDepth = 64;

    bool Fail(const std::string& what)
    {
        // Later messages are dropped, so the one reported belongs to the place where reading first
        // went wrong.
        if (error_.empty())
            error_ = what + " at byte " + std::to_string(pos_);
        return false;
    }

    void SkipSpace()
    {
        while (pos_ < text_.size()
               && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }

    // Called once the first letter has matched. It does not look at what follows the word: for
    // "truex" it succeeds, and the caller then fails on the x.
    bool Literal(const char* word)
    {
        size_t n = std::char_traits<char>::length(word);
        if (text_.compare(pos_, n, word) != 0)
            return Fail("unknown literal");
        pos_ += n;
        return true;
    }

    bool ParseValue(JsonValue& value, int depth)
    {
        // Bounds the recursion and with it the use of the stack. The outermost value has depth 0,
        // so a value at depth 65 is the first to be refused.
        if (depth > kMaxDepth)
            return Fail("nesting too deep");
        SkipSpace();
        if (pos_ >= text_.size())
            return Fail("unexpected end");
        char c = text_[pos_];
        if (c == '{')
            return ParseObject(value, depth);
        if (c == '[')
            return ParseArray(value, depth);
        if (c == '"') {
            value.kind = JsonValue::Kind::String;
            return ParseString(value.text);
        }
        if (c == 't') {
            value.kind = JsonValue::Kind::Bool;
            value.boolean = true;
            return Literal("true");
        }
        if (c == 'f') {
            value.kind = JsonValue::Kind::Bool;
            value.boolean = false;
            return Literal("false");
        }
        if (c == 'n') {
            value.kind = JsonValue::Kind::Null;
            return Literal("null");
        }
        // Whatever starts with none of the characters above is tried as a number, so a stray word
        // or bracket ends in "expected a value".
        return ParseNumber(value);
    }

    bool ParseNumber(JsonValue& value)
    {
        double d = 0;
        // Numbers follow ReadNumber's form, which is wider than JSON's own: 0x10 is read as 16.
        const std::size_t length = ascii::ReadNumber(std::string_view(text_).substr(pos_), d);
        if (length == 0)
            return Fail("expected a value");
        pos_ += length;
        value.kind = JsonValue::Kind::Number;
        value.number = d;
        return true;
    }

    // Four hex digits of a \u escape; false when they are not.
    bool HexCode(unsigned& code)
    {
        // Expects the position at the first digit, behind the "u". Testing all four at once lets
        // the loop read without checking for the end.
        if (pos_ + 4 > text_.size())
            return Fail("short \\u escape");
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[pos_++];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0)
                return Fail("bad \\u escape");
            code = code * 16 + static_cast<unsigned>(digit);
        }
        return true;
    }

    // \uXXXX escapes become UTF-8; a surrogate pair is one character, a lone
    // surrogate becomes U+FFFD.
    bool ParseString(std::string& out)
    {
        ++pos_; // opening quote
        out.clear();
        while (pos_ < text_.size()) {
            char c = text_[pos_++];
            if (c == '"')
                return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            // A text that ends in a backslash leaves the loop and is reported as unterminated.
            if (pos_ >= text_.size())
                break;
            char e = text_[pos_++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                unsigned code = 0;
                if (!HexCode(code))
                    return false;
                if (code >= 0xD800 && code < 0xDC00 && text_.compare(pos_, 2, "\\u") == 0) {
                    // The second escape has to be read to know whether it completes the pair. If
                    // it does not, going back here lets the main loop read it again as a character
                    // of its own.
                    const size_t mark = pos_;
                    pos_ += 2;
                    unsigned low = 0;
                    if (!HexCode(low))
                        return false;
                    if (low >= 0xDC00 && low < 0xE000)
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    else
                        pos_ = mark; // not a pair: the second escape stands alone
                }
                AppendUtf8(out, code);
                break;
            }
            // Handles the escaped quote, backslash and slash, which stand for themselves; other
            // letters are kept in the same way.
            default: out += e; break;
            }
        }
        return Fail("unterminated string");
    }

    bool ParseArray(JsonValue& value, int depth)
    {
        ++pos_;
        value.kind = JsonValue::Kind::Array;
        SkipSpace();
        // The empty array is dealt with first because the loop always wants a value. That is also
        // why "[1,]" fails at the bracket.
        if (pos_ < text_.size() && text_[pos_] == ']') {
            ++pos_;
            return true;
        }
        for (;;) {
            // The element is filled where it is stored. Deeper calls add to the element's own
            // lists, so this reference is not moved away during the call.
            value.items.emplace_back();
            if (!ParseValue(value.items.back(), depth + 1))
                return false;
            SkipSpace();
            if (pos_ >= text_.size())
                return Fail("unterminated array");
            char c = text_[pos_++];
            if (c == ']')
                return true;
            if (c != ',')
                return Fail("expected ',' or ']'");
        }
    }

    bool ParseObject(JsonValue& value, int depth)
    {
        ++pos_;
        value.kind = JsonValue::Kind::Object;
        SkipSpace();
        if (pos_ < text_.size() && text_[pos_] == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            SkipSpace();
            // After a comma a name has to follow, so an object ending in ",}" is refused here.
            if (pos_ >= text_.size() || text_[pos_] != '"')
                return Fail("expected a member name");
            std::string name;
            if (!ParseString(name))
                return false;
            SkipSpace();
            // The position moves only if there is a character to read. A wrong one has then been
            // passed already: for {"a" 1} the 1 is at byte 5 and the error says 6.
            if (pos_ >= text_.size() || text_[pos_++] != ':')
                return Fail("expected ':'");
            if (!ParseValue(value.members[name], depth + 1))
                return false;
            SkipSpace();
            if (pos_ >= text_.size())
                return Fail("unterminated object");
            char c = text_[pos_++];
            if (c == '}')
                return true;
            if (c != ',')
                return Fail("expected ',' or '}'");
        }
    }

    const std::string& text_;
    size_t pos_ = 0;
    std::string error_;
};

} // namespace

bool ParseJson(const std::string& text, JsonValue& value, std::string& error)
{
    // Clears what the caller's value held before. A failed parse can leave it partly filled, so
    // only the returned true makes it usable.
    value = JsonValue();
    return Parser(text).ParseDocument(value, error);
}
