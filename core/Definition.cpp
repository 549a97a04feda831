/*
 * Turns the text of a window definition into a tree of objects in one pass, by recursive descent
 * with no separate token step. Each parsing method starts at the shared position, consumes what it
 * recognises and leaves the position just behind it. Blanks and comments are skipped before a
 * token is looked at, which is also where lines are counted. The first error throws with the
 * current line, so no partial tree is returned.
 */
#include "core/Definition.h"

#include "core/Errors.h"

#include <cctype>
#include <charconv>

namespace blobview {

namespace {

// Only views the text, which must outlive the parser; the resulting tree holds its own strings.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    TObjectDefinition parseRoot() {
        skipBlanks();
        TObjectDefinition root = parseObject(identifier("an object name"));
        // Blanks and comments may follow the root object; anything else there is an error.
        skipBlanks();
        if (pos_ < text_.size())
            fail("text after the end of the definition");
        return root;
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw EReadError("Error reading window definition, line " + std::to_string(line_) + ": " +
                         what);
    }

    void skipBlanks() {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c == '\n') {
                ++line_;
                ++pos_;
            } else if (c == ' ' || c == '\t' || c == '\r') {
                ++pos_;
            } else if (c == '#') {
                // Stops in front of the line break so that the next round counts the line.
                while (pos_ < text_.size() && text_[pos_] != '\n')
                    ++pos_;
            } else {
                break;
            }
        }
    }

    // Never consumes the character itself. At the end of the text it is false, so loops waiting
    // for a closing sign need another way to stop there.
    bool peek(char c) {
        skipBlanks();
        return pos_ < text_.size() && text_[pos_] == c;
    }

    void expect(char c) {
        if (!peek(c))
            fail(std::string("'") + c + "' expected");
        ++pos_;
    }

    static bool isNameChar(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
    }

    /// A name; `dotted` allows "ChildSizing.Layout".
    std::string identifier(const char* what, bool dotted = false) {
        skipBlanks();
        size_t start = pos_;
        // A leading digit leaves the position unmoved, which the check below reports as a missing
        // name.
        if (pos_ < text_.size() && !std::isdigit(static_cast<unsigned char>(text_[pos_])))
            while (pos_ < text_.size() &&
                   (isNameChar(text_[pos_]) || (dotted && text_[pos_] == '.')))
                ++pos_;
        if (pos_ == start)
            fail(std::string(what) + " expected");
        return std::string(text_.substr(start, pos_ - start));
    }

    std::string quoted() {
        expect('"');
        std::string out;
        for (;;) {
            if (pos_ >= text_.size())
                fail("unterminated string");
            char c = text_[pos_++];
            // Strings cannot span lines, so skipBlanks stays the only place that has to count
            // them.
            if (c == '\n')
                fail("line break inside a string");
            if (c == '"') {
                // A doubled quote adds one quote and reading goes on: "a""b" yields a"b. A single
                // one ends the string.
                if (pos_ < text_.size() && text_[pos_] == '"') {
                    out += '"';
                    ++pos_;
                    continue;
                }
                return out;
            }
            out += c;
        }
    }

    TValue value() {
        skipBlanks();
        if (pos_ >= text_.size())
            fail("a value expected");
        TValue v;
        char c = text_[pos_];
        if (c == '"') {
            v.type = TValue::Type::String;
            v.text = quoted();
        } else if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
            // Steps over the first character, which may be the minus sign. A lone "-" or a number
            // too large for the field fails in the conversion below.
            size_t start = pos_++;
            while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_])))
                ++pos_;
            v.type = TValue::Type::Integer;
            auto [p, ec] = std::from_chars(text_.data() + start, text_.data() + pos_, v.integer);
            if (ec != std::errc() || p != text_.data() + pos_)
                fail("invalid number");
        } else if (c == '[') {
            ++pos_;
            v.type = TValue::Type::Set;
            if (!peek(']')) {
                // The comma is consumed in the loop condition, so another element must follow it:
                // [a, b] is read, [a, ] fails. The test above lets [] through as an empty set.
                do {
                    v.items.push_back(identifier("a set element"));
                } while (peek(',') && (++pos_, true));
            }
            expect(']');
        } else if (c == '(') {
            ++pos_;
            v.type = TValue::Type::StringList;
            // The strings follow each other without commas. At the end of the text quoted() fails,
            // which ends the loop.
            while (!peek(')'))
                v.items.push_back(quoted());
            ++pos_;
        } else if (c == '<') {
            ++pos_;
            v.type = TValue::Type::Collection;
            // A missing closing sign ends in a failing identifier(), both here and in the item
            // loop.
            while (!peek('>')) {
                if (identifier("item") != "item")
                    fail("item expected");
                expect('{');
                TSettingList item;
                while (!peek('}'))
                    item.push_back(setting(identifier("a setting name", true)));
                ++pos_;
                v.collection.push_back(std::move(item));
            }
            ++pos_;
        } else {
            v.type = TValue::Type::Ident;
            v.text = identifier("a value");
        }
        return v;
    }

    TSetting setting(std::string name) {
        TSetting s;
        s.name = std::move(name);
        // Noted before the value is read, so that a value spanning several lines is reported by
        // where it begins.
        s.line = line_;
        expect('=');
        s.value = value();
        return s;
    }

    TObjectDefinition parseObject(std::string name) {
        TObjectDefinition obj;
        obj.name = std::move(name);
        obj.line = line_;
        expect(':');
        obj.className = identifier("a class name");
        expect('{');
        while (!peek('}')) {
            // peek() is also false at the end of the text; this gives an unclosed object its own
            // message.
            if (pos_ >= text_.size())
                fail("'}' expected");
            // Whether this names a setting or an object is known only from the next sign: "Left =
            // 437" has no colon and is a setting, "DBImage1: TDBImage {" opens a child.
            std::string member = identifier("a setting or object name", true);
            if (peek(':'))
                obj.children.push_back(parseObject(std::move(member)));
            else
                obj.settings.push_back(setting(std::move(member)));
        }
        ++pos_;
        return obj;
    }

    std::string_view text_;
    size_t pos_ = 0;
    int line_ = 1;
};

} // namespace

TObjectDefinition parseDefinition(std::string_view text) {
    return Parser(text).parseRoot();
}

} // namespace blobview
