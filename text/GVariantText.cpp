/*
 * Turns the printed text into a tree of GVariantValue by recursive descent. ParseValue skips
 * annotations and type words, then picks a reader by the first character; the container readers
 * call it again for their members, one level deeper. All of them share one position in the text,
 * which only moves forward. The first failure is recorded with that position, and false then
 * travels up through every caller to ParseDocument.
 */
#include "text/GVariantText.h"

#include "text/Ascii.h"
#include "text/Utf8Append.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

// The pointer leads into this value's own tree, so it holds only while the tree is unchanged. If a
// key occurs twice, the first one is found.
const GVariantValue* GVariantValue::Find(const std::string& key) const
{
    if (kind != Kind::Dictionary)
        return nullptr;
    // Keys sit at even places with their values right behind them. The i + 1 test keeps a key
    // without a value, as a failed parse can leave, from being read past the end.
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
        if (items[i].kind == Kind::String && items[i].text == key) {
            const GVariantValue* value = &items[i + 1];
            // Variants may be wrapped in one another, so "<<1>>" is opened twice and yields the
            // number.
            while (value->kind == Kind::Variant && value->items.size() == 1)
                value = &value->items[0];
            return value;
        }
    }
    return nullptr;
}

namespace {

// Good for one document: the position and the error are not reset. It keeps a reference to the
// text, which has to outlive it.
class Parser {
public:
    explicit Parser(const std::string& text) : text_(text) {}

    bool ParseDocument(GVariantValue& value, std::string& error)
    {
        bool ok = ParseValue(value, 0);
        if (ok) {
            SkipSpace();
            // A value must be the whole text. For "1 2" the number ends at 1, the space is
            // skipped, and the error names byte 2.
            if (pos_ != text_.size())
                ok = Fail("unexpected text after the value");
        }
        if (!ok)
            error = error_;
        return ok;
    }

private:
    // A display configuration nests six levels deep; more is a broken reply.
    static constexpr int kMaxDepth = 32;

    // Keeps the first error, which is nearest to the cause, and returns false so that callers can
    // write "return Fail(...)".
    bool Fail(const std::string& what)
    {
        if (error_.empty())
            error_ = what + " at byte " + std::to_string(pos_);
        return false;
    }

    bool AtEnd() const { return pos_ >= text_.size(); }
    // At the end this gives a zero byte, which matches no bracket or quote, so callers can compare
    // without testing the length first.
    char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }

    void SkipSpace()
    {
        while (!AtEnd() && ascii::IsSpace(text_[pos_]))
            ++pos_;
    }

    // Moves on only when the whole word matches. The check of the next character keeps "int32"
    // from matching the start of "int32x", and "true" that of "trueish".
    bool Word(const char* word)
    {
        const std::size_t length = std::strlen(word);
        if (text_.compare(pos_, length, word) != 0)
            return false;
        const std::size_t after = pos_ + length;
        if (after < text_.size() && (ascii::IsAlnum(text_[after]) || text_[after] == '_'))
            return false;
        pos_ = after;
        return true;
    }

    // "@a{sv}" before a value: its type, which the value's own form tells us
    // well enough. Skips the type string (balanced brackets, no spaces).
    bool SkipTypeAnnotation()
    {
        ++pos_; // '@'
        // A space ends the type only outside brackets. In "@a{sv} {}" the count goes to 1 and back
        // to 0, and the position stops at the space before the value.
        int open = 0;
        while (!AtEnd()) {
            const char c = text_[pos_];
            if (c == '(' || c == '{')
                ++open;
            else if (c == ')' || c == '}')
                --open;
            else if (ascii::IsSpace(c) && open <= 0)
                return true;
            ++pos_;
        }
        return Fail("unterminated type annotation");
    }

    bool ParseValue(GVariantValue& value, int depth)
    {
        // Each level is a further call, so the limit also bounds the use of the stack. The
        // outermost value has depth 0.
        if (depth > kMaxDepth)
            return Fail("nesting too deep");
        SkipSpace();
        if (AtEnd())
            return Fail("unexpected end");
        if (Peek() == '@') {
            if (!SkipTypeAnnotation())
                return false;
            SkipSpace();
        }
        // Type words before numbers and strings whose type the form leaves open.
        static const char* const kTypeWords[] = {"byte",   "int16",  "uint16", "int32",      "uint32",   "int64",
                                                 "uint64", "double", "handle", "objectpath", "signature"};
        // At most one type word is skipped, and it is not stored: "uint32 2" becomes simply the
        // number 2.
        for (const char* word : kTypeWords) {
            if (Word(word)) {
                SkipSpace();
                break;
            }
        }
        const char c = Peek();
        if (c == '(')
            return ParseSequence(value, GVariantValue::Kind::Tuple, ')', depth);
        if (c == '[')
            return ParseSequence(value, GVariantValue::Kind::Array, ']', depth);
        if (c == '{')
            return ParseDictionary(value, depth);
        if (c == '<') {
            ++pos_;
            value.kind = GVariantValue::Kind::Variant;
            // The member is added first and then filled in place. The reference to it stays valid
            // because deeper calls add only to the member's own items.
            value.items.emplace_back();
            if (!ParseValue(value.items.back(), depth + 1))
                return false;
            SkipSpace();
            if (Peek() != '>')
                return Fail("expected '>'");
            ++pos_;
            return true;
        }
        if (c == '\'' || c == '"') {
            value.kind = GVariantValue::Kind::String;
            return ParseString(value.text);
        }
        // Any other word falls through to ParseNumber, which reports "expected a value".
        for (const bool truth : {true, false}) {
            if (Word(truth ? "true" : "false")) {
                value.kind = GVariantValue::Kind::Boolean;
                value.boolean = truth;
                return true;
            }
        }
        return ParseNumber(value);
    }

    bool ParseSequence(GVariantValue& value, GVariantValue::Kind kind, char close, int depth)
    {
        ++pos_;
        value.kind = kind;
        SkipSpace();
        // The empty list needs its own test, since the loop below insists on a value at every
        // turn.
        if (Peek() == close) {
            ++pos_;
            return true;
        }
        for (;;) {
            value.items.emplace_back();
            if (!ParseValue(value.items.back(), depth + 1))
                return false;
            SkipSpace();
            if (AtEnd())
                return Fail("unterminated list");
            // Steps over the separator whichever it is, so the position in the error below is one
            // past the wrong character.
            const char next = text_[pos_++];
            if (next == close)
                return true;
            if (next != ',')
                return Fail(std::string("expected ',' or '") + close + "'");
            SkipSpace();
            // A tuple of one prints as "(value,)".
            if (kind == GVariantValue::Kind::Tuple && Peek() == close) {
                ++pos_;
                return true;
            }
        }
    }

    // "{key: value, ...}"; a lone dictionary entry prints as "{key, value}".
    bool ParseDictionary(GVariantValue& value, int depth)
    {
        ++pos_;
        value.kind = GVariantValue::Kind::Dictionary;
        SkipSpace();
        if (Peek() == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            // Key and value are stored in turn, so a dictionary read to its end has an even number
            // of items, as Find expects.
            value.items.emplace_back();
            if (!ParseValue(value.items.back(), depth + 1))
                return false;
            SkipSpace();
            // Taking a comma here gives "{'a', 1}" the same items as "{'a': 1}", so Find works on
            // a lone entry as well.
            if (Peek() != ':' && Peek() != ',')
                return Fail("expected ':'");
            ++pos_;
            value.items.emplace_back();
            if (!ParseValue(value.items.back(), depth + 1))
                return false;
            SkipSpace();
            if (AtEnd())
                return Fail("unterminated dictionary");
            const char next = text_[pos_++];
            if (next == '}')
                return true;
            if (next != ',')
                return Fail("expected ',' or '}'");
        }
    }

    bool ParseNumber(GVariantValue& value)
    {
        // Bytes print in hexadecimal ("0x1f").
        double number = 0;
        // The view starts at the current position and copies nothing; the returned length says how
        // far to move on.
        const std::size_t length = ascii::ReadNumber(std::string_view(text_).substr(pos_), number);
        if (length == 0)
            return Fail("expected a value");
        pos_ += length;
        value.kind = GVariantValue::Kind::Number;
        value.number = number;
        return true;
    }

    bool HexDigits(int count, unsigned long& code)
    {
        // The length is checked once for all digits, so the loop can read without further tests.
        if (pos_ + static_cast<std::size_t>(count) > text_.size())
            return Fail("short escape");
        code = 0;
        for (int i = 0; i < count; ++i) {
            const char c = text_[pos_++];
            if (!ascii::IsHexDigit(c))
                return Fail("bad escape");
            // Each digit shifts the earlier ones by four bits: 00e9 ends as 14 * 16 + 9 = 233.
            // Eight digits fill 32 bits, which unsigned long always has.
            code = code * 16 + static_cast<unsigned long>(ascii::HexValue(c));
        }
        return true;
    }

    // GLib's escapes: \\ \' \" \a \b \f \n \r \t \v, \uXXXX and \UXXXXXXXX
    // for characters that do not print.
    bool ParseString(std::string& out)
    {
        // The opening quote decides the closing one, so the apostrophe in "it's" is ordinary text.
        const char quote = text_[pos_++];
        out.clear();
        while (!AtEnd()) {
            const char c = text_[pos_++];
            if (c == quote)
                return true;
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash as the last byte has nothing to escape and ends as an unterminated
            // string.
            if (AtEnd())
                break;
            const char e = text_[pos_++];
            unsigned long code = 0;
            switch (e) {
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'v': out += '\v'; break;
            case 'u':
                if (!HexDigits(4, code))
                    return false;
                AppendUtf8(out, code);
                break;
            case 'U':
                if (!HexDigits(8, code))
                    return false;
                AppendUtf8(out, code);
                break;
            // Covers the escaped backslash and quotes, and keeps any other escaped character
            // without its backslash.
            default: out += e; break;
            }
        }
        return Fail("unterminated string");
    }

    const std::string& text_;
    std::size_t pos_ = 0;
    std::string error_;
};

} // namespace

bool ParseGVariantText(const std::string& text, GVariantValue& value, std::string& error)
{
    // Starts from an empty value, so nothing from an earlier parse remains. After a failure it may
    // hold the part read so far.
    value = GVariantValue();
    return Parser(text).ParseDocument(value, error);
}
