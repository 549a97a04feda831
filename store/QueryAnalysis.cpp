/*
 * Reads a SQL text just far enough to tell its statement kind and, for a SELECT, which single
 * table it reads. tokenize cuts the text into words, quoted names, parenthesised groups and
 * commas; analyseQuery walks these tokens through phases to set tableName and updatable, then goes
 * over them again for the stricter plain and scan. sqlIdentifier stands apart and writes a name
 * for use in SQL.
 */
#include "store/QueryAnalysis.h"

#include "core/Text.h"

#include <array>
#include <vector>

namespace blobview {

namespace {

struct TToken {
    enum class Kind { Word, Quoted, Parenthesised, Comma, End };
    Kind kind;
    std::string text;
};

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

bool endsWord(char c) {
    return isSpace(c) || c == '"' || c == '\'' || c == '`' || c == '[' || c == '(' || c == ')' ||
           c == ',' || c == ';';
}

// The list always ends in an End token, so analyseQuery may take its front even for an empty text.
std::vector<TToken> tokenize(std::string_view sql) {
    std::vector<TToken> tokens;
    std::size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (isSpace(c)) {
            ++i;
        } else if (c == ';') {
            // Only the first statement counts; what follows the semicolon is dropped.
            break;
        } else if (c == ',') {
            tokens.push_back({TToken::Kind::Comma, ","});
            ++i;
        } else if (c == '(') {
            // The whole group becomes one token, so a FROM inside a subquery never reaches the
            // phases. For (a(b)) depth goes 1, 2, 1, 0 and the loop stops after the last
            // parenthesis; an unclosed group runs to the end of the text.
            int depth = 0;
            const std::size_t start = i;
            for (; i < sql.size(); ++i) {
                if (sql[i] == '(')
                    ++depth;
                else if (sql[i] == ')' && --depth == 0) {
                    ++i;
                    break;
                }
            }
            tokens.push_back(
                {TToken::Kind::Parenthesised, std::string(sql.substr(start, i - start))});
        } else if (c == '"' || c == '\'' || c == '`' || c == '[') {
            const char close = c == '[' ? ']' : c;
            std::string name;
            ++i;
            while (i < sql.size()) {
                if (sql[i] == close) {
                    // A doubled closing quote stands for one (not inside brackets).
                    if (close != ']' && i + 1 < sql.size() && sql[i + 1] == close) {
                        name += close;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                name += sql[i++];
            }
            tokens.push_back({TToken::Kind::Quoted, name});
        } else if (c == ')') {
            ++i; // unbalanced: ignored
        } else {
            const std::size_t start = i;
            // The branches above have handled every character endsWord knows, so at least one
            // character is taken here and the outer loop moves on. A dot does not end a word:
            // main.t is one token.
            while (i < sql.size() && !endsWord(sql[i]))
                ++i;
            tokens.push_back({TToken::Kind::Word, std::string(sql.substr(start, i - start))});
        }
    }
    tokens.push_back({TToken::Kind::End, ""});
    return tokens;
}

// Words not accepted as an unquoted table name or alias; a quoted "order" still is, since
// isKeyword matches Word tokens only.
constexpr std::array<std::string_view, 13> kKeywords{
    "WITH",  "SELECT", "INSERT", "UPDATE", "DELETE", "FROM", "JOIN",
    "WHERE", "GROUP",  "ORDER",  "UNION",  "ROWS",   "LIMIT"};

bool isKeyword(const TToken& t, std::string_view keyword) {
    return t.kind == TToken::Kind::Word && sameText(t.text, keyword);
}

bool isAnyKeyword(const TToken& t) {
    for (std::string_view k : kKeywords)
        if (isKeyword(t, k))
            return true;
    return false;
}

} // namespace

TQueryAnalysis analyseQuery(std::string_view sql) {
    TQueryAnalysis result;
    const std::vector<TToken> tokens = tokenize(sql);
    const TToken& first = tokens.front();
    if (isKeyword(first, "SELECT"))
        result.kind = TStatementKind::Select;
    else if (isKeyword(first, "WITH"))
        result.kind = TStatementKind::With;
    else if (isKeyword(first, "INSERT"))
        result.kind = TStatementKind::Insert;
    else if (isKeyword(first, "UPDATE"))
        result.kind = TStatementKind::Update;
    else if (isKeyword(first, "DELETE"))
        result.kind = TStatementKind::Delete;
    if (result.kind != TStatementKind::Select)
        return result;

    enum class Phase {
        BeforeFrom,
        AfterFrom,
        TablePart,
        WherePart,
        Rest
    } phase = Phase::BeforeFrom;
    std::size_t tableAt = 0;
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        const TToken& t = tokens[i];
        if (t.kind == TToken::Kind::End)
            break;
        switch (phase) {
        case Phase::BeforeFrom:
            if (isKeyword(t, "FROM"))
                phase = Phase::AfterFrom;
            break;
        case Phase::AfterFrom:
            // A keyword or a parenthesised source here yields no table name.
            if ((t.kind == TToken::Kind::Word && !isAnyKeyword(t)) ||
                t.kind == TToken::Kind::Quoted) {
                result.tableName = t.text;
                result.tableNameQuoted = t.kind == TToken::Kind::Quoted;
                result.updatable = true;
                tableAt = i;
                phase = Phase::TablePart;
            } else {
                phase = Phase::Rest;
            }
            break;
        case Phase::TablePart:
            // A second source withdraws the name already taken: in FROM a, b the comma clears a. A
            // word such as LEFT passes without effect until JOIN follows.
            if (t.kind == TToken::Kind::Comma || t.kind == TToken::Kind::Parenthesised ||
                isKeyword(t, "JOIN")) {
                result.tableName.clear();
                result.tableNameQuoted = false;
                result.updatable = false;
                phase = Phase::Rest;
            } else if (isKeyword(t, "WHERE")) {
                phase = Phase::WherePart;
            } else if (isKeyword(t, "GROUP") || isKeyword(t, "ORDER") || isKeyword(t, "ROWS") ||
                       isKeyword(t, "LIMIT")) {
                phase = Phase::Rest;
            }
            break;
        case Phase::WherePart:
            if (isKeyword(t, "UNION"))
                result.updatable = false;
            else if (isKeyword(t, "GROUP") || isKeyword(t, "ORDER") || isKeyword(t, "ROWS") ||
                     isKeyword(t, "LIMIT"))
                phase = Phase::Rest;
            break;
        case Phase::Rest:
            break;
        }
    }
    result.plain = result.updatable;
    // Looks at every token, the select list included, so SELECT count(*) FROM t is updatable yet
    // not plain.
    for (const TToken& t : tokens)
        if (t.kind == TToken::Kind::Parenthesised || isKeyword(t, "UNION") ||
            isKeyword(t, "INTERSECT") || isKeyword(t, "EXCEPT") || isKeyword(t, "GROUP") ||
            isKeyword(t, "DISTINCT") || isKeyword(t, "HAVING") || isKeyword(t, "WINDOW") ||
            isKeyword(t, "VALUES"))
            result.plain = false;
    if (result.plain) {
        // What may follow the table's name: "[AS] alias".
        std::size_t i = tableAt + 1;
        if (i < tokens.size() && isKeyword(tokens[i], "AS"))
            ++i;
        // INDEXED and NOT can open an index clause after the name, so they are not taken for an
        // alias.
        if (i < tokens.size() && tokens[i].kind != TToken::Kind::End &&
            ((tokens[i].kind == TToken::Kind::Word && !isAnyKeyword(tokens[i]) &&
              !isKeyword(tokens[i], "INDEXED") && !isKeyword(tokens[i], "NOT")) ||
             tokens[i].kind == TToken::Kind::Quoted))
            ++i;
        // In SELECT * FROM t AS x, tableAt is 3, AS and x are stepped over and i stops at 6, the
        // End token, so scan is true. With a WHERE after t, i stops there and scan is false.
        result.scan = i >= tokens.size() || tokens[i].kind == TToken::Kind::End;
    }
    return result;
}

// ASCII letters, digits and underscores, not starting with a digit, stay bare unless quote is set.
// Any other name is quoted with inner quotes doubled: a"b becomes "a""b", and an empty name
// becomes "".
std::string sqlIdentifier(std::string_view name, bool quote) {
    // ASCII only, whatever the locale says about other bytes.
    auto letter = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    };
    bool plain = !name.empty() && letter(name.front());
    for (char c : name)
        plain = plain && (letter(c) || (c >= '0' && c <= '9'));
    if (plain && !quote)
        return std::string(name);
    std::string quoted = "\"";
    for (char c : name) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    return quoted + "\"";
}

} // namespace blobview
