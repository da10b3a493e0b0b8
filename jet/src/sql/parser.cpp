// Lexer and recursive-descent parser for the supported statement forms.
// Error texts give an offset, never the statement's text: it may carry values.
#include "sql.h"

#include <cstdlib>
#include <limits>

namespace jet::sql {
namespace {

enum class Tok { End, Ident, Keyword, Number, String, Star, Comma, LParen, RParen, Eq, Gt, Param, Semi, Minus };

// None marks a token that is not a keyword; next() relies on it to choose between Keyword and
// Ident after reading a word.
enum class Kw { None, Select, From, Where, Order, By, Asc, Desc, Insert, Into, Values, Update, Set, Delete, And, Or, Like, Null };

// The parser looks at one token at a time and next() overwrites it whole. Which field counts
// depends on type: ident for names and keywords, value for literals.
struct Token {
    Tok type = Tok::End;
    Kw kw = Kw::None;
    std::string ident;      // UTF-8
    Value value;            // Number / String
    // Offset in UTF-16 units of the token's first character, after the blanks before it; the error
    // texts report this number.
    std::size_t pos = 0;
};

// Cuts the code point into groups of six bits from the low end and gives the lead byte what is
// left: U+4E2D becomes E4 B8 AD. It checks nothing itself, as to_utf8 has already replaced
// unpaired surrogates.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::u16string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        // A pair needs its halves in this order, and the second is read only if it exists. D83D
        // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the extra increment steps over the
        // low half.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        append_utf8(out, c);
    }
    return out;
}

// Matches whole words without regard to ASCII case: SELECT is a keyword, while orders is not taken
// for order.
Kw keyword_of(std::string_view w) {
    struct Entry { const char* name; Kw kw; };
    static constexpr Entry table[] = {
        {"select", Kw::Select}, {"from", Kw::From},     {"where", Kw::Where},   {"order", Kw::Order},
        {"by", Kw::By},         {"asc", Kw::Asc},       {"desc", Kw::Desc},     {"insert", Kw::Insert},
        {"into", Kw::Into},     {"values", Kw::Values}, {"update", Kw::Update}, {"set", Kw::Set},
        {"delete", Kw::Delete}, {"and", Kw::And},       {"or", Kw::Or},         {"like", Kw::Like},
        {"null", Kw::Null},
    };
    for (const auto& e : table)
        if (names_equal(w, e.name)) return e.kw;
    return Kw::None;
}

// Units from 0x80 up all count as letters, so names in other scripts need no brackets and the two
// halves of a surrogate pair stay in one word.
bool ident_start(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || c >= 0x80;
}
bool ident_char(char16_t c) { return ident_start(c) || (c >= u'0' && c <= u'9'); }
bool digit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Walks the text once, with i_ as its only state. Each successful read leaves i_ on the first unit
// after the token; a failed one sets *err and returns false.
class Lexer {
public:
    explicit Lexer(std::u16string_view s) : s_(s) {}

    bool next(Token* t, std::string* err) {
        while (i_ < s_.size() && (s_[i_] == u' ' || s_[i_] == u'\t' || s_[i_] == u'\r' || s_[i_] == u'\n'))
            ++i_;
        *t = Token{};
        t->pos = i_;
        // The end of the text is a token, not an error. i_ does not move, so a further call gives
        // End again.
        if (i_ >= s_.size()) return true;
        char16_t c = s_[i_];
        switch (c) {
        case u'*': ++i_; t->type = Tok::Star; return true;
        case u',': ++i_; t->type = Tok::Comma; return true;
        case u'(': ++i_; t->type = Tok::LParen; return true;
        case u')': ++i_; t->type = Tok::RParen; return true;
        case u'=': ++i_; t->type = Tok::Eq; return true;
        case u'>': ++i_; t->type = Tok::Gt; return true;
        case u'?': ++i_; t->type = Tok::Param; return true;
        case u';': ++i_; t->type = Tok::Semi; return true;
        case u'-': ++i_; t->type = Tok::Minus; return true;
        default: break;
        }
        if (c == u'\'') return string(t, err);
        if (c == u'[') return bracketed(t, err);
        // A point starts a number only when a digit follows, so .5 is read here and a lone point
        // falls through to the error. No sign is read: minus is a token of its own, and the
        // parser's value() joins the two.
        if (digit(c) || (c == u'.' && i_ + 1 < s_.size() && digit(s_[i_ + 1]))) return number(t, err);
        if (ident_start(c)) {
            std::size_t b = i_;
            while (i_ < s_.size() && ident_char(s_[i_])) ++i_;
            // Filled for keywords as well, since keyword_of works on it. A name keeps its letter
            // case as written.
            t->ident = to_utf8(s_.substr(b, i_ - b));
            t->kw = keyword_of(t->ident);
            t->type = t->kw == Kw::None ? Tok::Ident : Tok::Keyword;
            return true;
        }
        *err = "unexpected character at offset " + std::to_string(i_);
        return false;
    }

private:
    // Takes everything up to the closing quote as it stands, line breaks included. A doubled quote
    // stands for one: 'it''s' gives it's. t->pos still marks the opening quote, which is where an
    // unterminated literal is reported.
    bool string(Token* t, std::string* err) {
        std::u16string v;
        ++i_;
        for (;;) {
            if (i_ >= s_.size()) {
                *err = "unterminated text literal at offset " + std::to_string(t->pos);
                return false;
            }
            if (s_[i_] == u'\'') {
                if (i_ + 1 < s_.size() && s_[i_ + 1] == u'\'') {
                    v += u'\'';
                    i_ += 2;
                    continue;
                }
                ++i_;
                break;
            }
            v += s_[i_++];
        }
        t->type = Tok::String;
        t->value = Value::of_text(std::move(v));
        return true;
    }

    // kw stays None, so a keyword in brackets is an ordinary name: [order] can name a column where
    // a bare order cannot. The first ] ends the name, and an empty [] is refused.
    bool bracketed(Token* t, std::string* err) {
        std::size_t b = ++i_;
        while (i_ < s_.size() && s_[i_] != u']') ++i_;
        if (i_ >= s_.size() || i_ == b) {
            *err = "bad bracketed name at offset " + std::to_string(t->pos);
            return false;
        }
        t->ident = to_utf8(s_.substr(b, i_ - b));
        ++i_;
        t->type = Tok::Ident;
        return true;
    }

    // Scans the extent first and converts afterwards. A point or an exponent makes the number a
    // real even if its value is whole, so 1. and 1e3 are both reals.
    bool number(Token* t, std::string* err) {
        std::size_t b = i_;
        bool real = false;
        while (i_ < s_.size() && digit(s_[i_])) ++i_;
        if (i_ < s_.size() && s_[i_] == u'.') {
            real = true;
            ++i_;
            while (i_ < s_.size() && digit(s_[i_])) ++i_;
        }
        if (i_ < s_.size() && (s_[i_] == u'e' || s_[i_] == u'E')) {
            real = true;
            ++i_;
            if (i_ < s_.size() && (s_[i_] == u'+' || s_[i_] == u'-')) ++i_;
            // An exponent needs at least one digit: 1e and 1e+ are errors.
            if (i_ >= s_.size() || !digit(s_[i_])) {
                *err = "bad number at offset " + std::to_string(b);
                return false;
            }
            while (i_ < s_.size() && digit(s_[i_])) ++i_;
        }
        // A letter straight after the number is an error instead of the start of a new token, so
        // 12abc is not read as 12 followed by abc.
        if (i_ < s_.size() && ident_char(s_[i_])) {
            *err = "bad number at offset " + std::to_string(b);
            return false;
        }
        std::string text;
        // The scan let through only ASCII digits, the point, e or E and a sign, so narrowing each
        // unit to char loses nothing.
        for (std::size_t k = b; k < i_; ++k) text += static_cast<char>(s_[k]);
        t->type = Tok::Number;
        if (!real) {
            // Integers beyond 64 bits are kept as reals, as Jet keeps them as Double.
            constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
            int64_t v = 0;
            bool fits = true;
            for (char ch : text) {
                int d = ch - '0';
                // Tests before multiplying, so v itself never overflows. With v =
                // 922337203685477580, a next digit of 7 still fits and gives the largest int64_t;
                // an 8 makes the limit 922337203685477579 and ends the loop.
                if (v > (kMax - d) / 10) { fits = false; break; }
                v = v * 10 + d;
            }
            if (fits) {
                t->value = Value::integer(v);
                return true;
            }
        }
        t->value = Value::real(std::strtod(text.c_str(), nullptr));
        return true;
    }

    // A view, not a copy: the text must outlive the lexer.
    std::u16string_view s_;
    std::size_t i_ = 0;
};

// Bounds the recursion that parentheses cause, so hostile or generated text cannot exhaust the
// stack. 64 nested parentheses are accepted and the 65th is refused.
constexpr int kMaxDepth = 64;

// Recursive descent with tok_ as the only lookahead. Each grammar method starts with tok_ on its
// first token and leaves it on the first token after its part. The statement is filled along the
// way, so after a failure its content is incomplete.
class Parser {
public:
    explicit Parser(std::u16string_view s) : lex_(s) {}

    bool run(Statement* st, std::string* err) {
        err_ = err;
        // Loads the first token; the methods below all expect tok_ to be set.
        if (!advance()) return false;
        bool ok = false;
        if (is(Kw::Select)) ok = select(st);
        else if (is(Kw::Insert)) ok = insert(st);
        else if (is(Kw::Update)) ok = update(st);
        else if (is(Kw::Delete)) ok = remove(st);
        else return fail("expected select, insert, update or delete");
        if (!ok) return false;
        // One closing semicolon may follow. A second one, or another statement, is refused by the
        // End check.
        if (tok_.type == Tok::Semi && !advance()) return false;
        if (tok_.type != Tok::End) return fail("unexpected text after the statement");
        st->param_count = params_;
        return true;
    }

private:
    // The first message wins: when advance() has failed, the lexer's more exact text is already
    // there and stays.
    bool fail(const std::string& what) {
        if (err_->empty()) *err_ = what + " at offset " + std::to_string(tok_.pos);
        return false;
    }
    bool advance() { return lex_.next(&tok_, err_); }
    bool is(Kw k) const { return tok_.type == Tok::Keyword && tok_.kw == k; }
    bool expect(Kw k, const char* what) {
        if (!is(k)) return fail(std::string("expected ") + what);
        return advance();
    }
    bool expect(Tok t, const char* what) {
        if (tok_.type != t) return fail(std::string("expected ") + what);
        return advance();
    }
    bool name(std::string* out) {
        if (tok_.type != Tok::Ident) return fail("expected a name");
        *out = tok_.ident;
        return advance();
    }

    bool value(Operand* op) {
        if (tok_.type == Tok::Param) {
            op->is_param = true;
            // Numbered as met, so in "set a = ? where b = ?" a takes parameter 0 and b takes 1.
            // run() copies the final count into the statement, also when it is 0.
            op->param = params_++;
            return advance();
        }
        if (tok_.type == Tok::String || tok_.type == Tok::Number) {
            op->literal = tok_.value;
            return advance();
        }
        // The sign must be followed by a number; a minus before ?, a text or null is refused.
        if (tok_.type == Tok::Minus) {
            if (!advance()) return false;
            if (tok_.type != Tok::Number) return fail("expected a number");
            Value v = tok_.value;
            // Negating cannot overflow, since the lexer gives no integer above
            // 9223372036854775807. The digits 9223372036854775808 come as a real, so with a minus
            // they stay one.
            if (v.kind == Value::Kind::Int) v.i = -v.i;
            else v.d = -v.d;
            op->literal = v;
            return advance();
        }
        if (is(Kw::Null)) {
            op->literal = Value::null();
            return advance();
        }
        return fail("expected a value");
    }

    bool select(Statement* st) {
        st->kind = Kind::Select;
        // run() only looked at the keyword; this steps past it, as the other three statement
        // methods also do.
        if (!advance()) return false;
        if (tok_.type == Tok::Star) {
            st->star = true;
            if (!advance()) return false;
        } else {
            for (;;) {
                std::string c;
                if (!name(&c)) return false;
                st->columns.push_back(std::move(c));
                if (tok_.type != Tok::Comma) break;
                if (!advance()) return false;
            }
        }
        if (!expect(Kw::From, "from") || !name(&st->table)) return false;
        if (!where(st)) return false;
        if (is(Kw::Order)) {
            if (!advance() || !expect(Kw::By, "by") || !name(&st->order_by)) return false;
            // With neither word, descending keeps its default of false.
            if (is(Kw::Asc) || is(Kw::Desc)) {
                st->descending = is(Kw::Desc);
                if (!advance()) return false;
            }
        }
        return true;
    }

    // Columns and values are collected as two lists that belong together by position, which is why
    // their lengths are compared at the end.
    bool insert(Statement* st) {
        st->kind = Kind::Insert;
        if (!advance() || !expect(Kw::Into, "into") || !name(&st->table)) return false;
        if (!expect(Tok::LParen, "(")) return false;
        for (;;) {
            std::string c;
            if (!name(&c)) return false;
            st->columns.push_back(std::move(c));
            if (tok_.type != Tok::Comma) break;
            if (!advance()) return false;
        }
        if (!expect(Tok::RParen, ")") || !expect(Kw::Values, "values") || !expect(Tok::LParen, "(")) return false;
        for (;;) {
            Operand op;
            if (!value(&op)) return false;
            st->values.push_back(std::move(op));
            if (tok_.type != Tok::Comma) break;
            if (!advance()) return false;
        }
        if (!expect(Tok::RParen, ")")) return false;
        if (st->values.size() != st->columns.size()) return fail("column and value counts differ");
        return true;
    }

    bool update(Statement* st) {
        st->kind = Kind::Update;
        if (!advance() || !name(&st->table) || !expect(Kw::Set, "set")) return false;
        for (;;) {
            std::pair<std::string, Operand> s;
            if (!name(&s.first) || !expect(Tok::Eq, "=") || !value(&s.second)) return false;
            st->sets.push_back(std::move(s));
            if (tok_.type != Tok::Comma) break;
            if (!advance()) return false;
        }
        return where(st);
    }

    bool remove(Statement* st) {
        st->kind = Kind::Delete;
        if (!advance() || !expect(Kw::From, "from") || !name(&st->table)) return false;
        return where(st);
    }

    // A missing clause is no error: tok_ stays where it is. has_where has to record it, because an
    // untouched Cond is a Cmp with an empty column and not an absent condition.
    bool where(Statement* st) {
        if (!is(Kw::Where)) return true;
        if (!advance()) return false;
        st->has_where = true;
        return disjunction(&st->where, 0);
    }

    // Chains of one operator are kept flat, so only parentheses add depth.
    bool disjunction(Cond* out, int depth) { return chain(out, depth, Kw::Or, Cond::Type::Or, &Parser::conjunction); }

    // And binds tighter than or because its chain is the operand of the other one: a = 1 or b = 2
    // and c = 3 becomes Or(a, And(b, c)).
    bool conjunction(Cond* out, int depth) { return chain(out, depth, Kw::And, Cond::Type::And, &Parser::primary); }

    // One operand, then more of them while `op` follows; one operand stands alone.
    bool chain(Cond* out, int depth, Kw op, Cond::Type type, bool (Parser::*operand)(Cond*, int)) {
        Cond first;
        if (!(this->*operand)(&first, depth)) return false;
        // A lone operand is handed up unwrapped, so a = 1 ends as a single Cmp and not as an Or
        // around an And around it.
        if (!is(op)) {
            *out = std::move(first);
            return true;
        }
        out->type = type;
        out->kids.push_back(std::move(first));
        while (is(op)) {
            if (!advance()) return false;
            Cond k;
            if (!(this->*operand)(&k, depth)) return false;
            out->kids.push_back(std::move(k));
        }
        return true;
    }

    bool primary(Cond* out, int depth) {
        if (tok_.type == Tok::LParen) {
            // Only this step raises depth; the chains pass it on unchanged, so a long row of and
            // or or does not count against the limit.
            if (depth >= kMaxDepth) return fail("conditions nested too deeply");
            if (!advance() || !disjunction(out, depth + 1)) return false;
            return expect(Tok::RParen, ")");
        }
        out->type = Cond::Type::Cmp;
        if (!name(&out->column)) return false;
        if (tok_.type == Tok::Eq) out->op = CmpOp::Eq;
        else if (tok_.type == Tok::Gt) out->op = CmpOp::Gt;
        else if (is(Kw::Like)) out->op = CmpOp::Like;
        else return fail("expected =, > or like");
        if (!advance()) return false;
        // The right side is a literal, a parameter or null; a column name there fails in value().
        return value(&out->rhs);
    }

    Lexer lex_;
    Token tok_;
    std::string* err_ = nullptr;
    int params_ = 0;
};

}  // namespace

bool parse(std::u16string_view text, Statement* out, std::string* err) {
    *out = Statement{};
    // Must come before the run, as fail() writes only into an empty text and a message left from
    // an earlier call would hide the new one.
    err->clear();
    Parser p(text);
    if (p.run(out, err)) return true;
    if (err->empty()) *err = "syntax error";
    return false;
}

}  // namespace jet::sql
