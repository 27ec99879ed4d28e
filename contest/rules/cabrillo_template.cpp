/*
 * Checks, reads, writes and creates the JSON templates that describe a Cabrillo log's headers, QSO
 * columns and mode names. validate is the common gate: loads runs it after parsing and dumps runs
 * it before serialising, so a document that breaks a rule is neither returned nor written. It
 * stops at the first broken rule through fail, and the code after each check relies on fail not
 * returning. The tag, band and mode tables drive both the checks and default_template, which
 * builds a starting document without calling validate, so its literals must be kept within the
 * rules by hand.
 */
#include "contest/rules/cabrillo_template.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>

#include "contest/rules/document_access.h"
#include "store/kit/json_text.h"
#include "store/kit/text.h"

namespace kavlo::contest::cabrillo_template {

namespace json_text = store::kit::json_text;

namespace {

using detail::fail;
using detail::integer_in;
using detail::str;

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Text without a control character (below 32, or 127); else "{label} は改行・制御文字のない文字列です。".
const std::string& one_line(const Document& v, std::string_view label) {
    bool ok = v.is_string();
    if (ok) {
        for (const char c : str(v)) {
            // Without the unsigned cast, a platform with signed char would see UTF-8 bytes as
            // negative, hence below 32, and refuse Japanese text.
            const auto b = static_cast<unsigned char>(c);
            if (b < 32 || b == 127) ok = false;
        }
    }
    if (!ok) fail(std::string(label) + " は改行・制御文字のない文字列です。");
    return str(v);
}

bool ascii_alnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}
bool upper_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The first character must be a letter or digit, so "new-template" passes and "-new" does not. The
// empty test comes first because front() needs at least one character.
bool valid_id(std::string_view s) {
    if (s.empty() || s.size() > 80 || !ascii_alnum(s.front())) return false;
    return std::all_of(s.begin(), s.end(), [](char c) { return ascii_alnum(c) || c == '_' || c == '-'; });
}

// At least one character must follow the prefix: "X-A" passes, while "X-", "X-a" and the reserved
// "X-QSO" are refused.
bool custom_tag(std::string_view tag) {
    if (tag.size() <= 2 || tag.substr(0, 2) != "X-" || tag == "X-QSO") return false;
    return std::all_of(tag.begin() + 2, tag.end(), [](char c) { return upper_alnum(c) || c == '-'; });
}

}  // namespace

// The span points into ENUMS rather than holding a copy. A tag without an entry gives an empty
// span, which default_template turns into an empty choices list, meaning free text.
std::span<const std::string_view> standard_values(std::string_view tag) {
    for (const StandardValues& entry : ENUMS) {
        if (entry.tag == tag) return entry.values;
    }
    return {};
}

// The match is exact, with no trimming or case folding, so callers must pass the band spelled as
// in BAND_MAP and handle nullopt for any other.
std::optional<std::string_view> cabrillo_band(std::string_view band) {
    for (const BandMapping& entry : BAND_MAP) {
        if (entry.band == band) return entry.cabrillo;
    }
    return std::nullopt;
}

// Returns its own argument by reference, so the result lives only as long as the document passed
// in.
const Document& validate(const Document& t) {
    // The key check has to come first: the lookups below use operator[] on a const document, which
    // requires the key to exist.
    keys(t,
         {"schema", "id", "name", "year", "url", "version", "contest", "encoding", "frequency", "rule_id",
          "headers", "columns", "modes"},
         "テンプレート");
    if (!integer_in(t["schema"], 1, 1)) fail("未対応のテンプレート版です。");
    if (!valid_id(one_line(t["id"], "識別子"))) fail("識別子は半角英数字・_・-（80文字まで）です。");
    const std::string& name = one_line(t["name"], "name");
    one_line(t["url"], "url");
    const std::string& contest = one_line(t["contest"], "contest");
    one_line(t["rule_id"], "rule_id");
    if (store::kit::text::trim(name).empty()) fail("名称を入力してください。");
    if (!integer_in(t["year"], 1900, 9999)) fail("参照年が不正です。");
    const auto is = [&](const char* key, std::initializer_list<std::string_view> values) {
        const Document& v = t[key];
        return v.is_string() &&
               std::find(values.begin(), values.end(), std::string_view(str(v))) != values.end();
    };
    if (!is("version", {"2.0", "3.0"}) || !is("encoding", {"ascii", "utf-8", "cp932"}) ||
        !is("frequency", {"band", "actual"}))
        fail("版・文字コード・周波数方針が未対応です。");
    // An empty CONTEST is accepted, as default_template leaves it blank until the user fills it
    // in.
    if (!contest.empty() && (contest.size() > 32 || !std::all_of(contest.begin(), contest.end(), [](char c) {
                                 return upper_alnum(c) || c == '-';
                             })))
        fail("CONTESTは半角大文字英数字と-、32文字までです。");

    const bool v3 = str(t["version"]) == "3.0";
    const Document& headers = t["headers"];
    if (!headers.is_array() || headers.size() > 100) fail("ヘッダーは100項目までです。");
    std::set<std::string> tags;
    for (const Document& h : headers) {
        keys(h, {"tag", "required", "default", "choices"}, "ヘッダー");
        const std::string& tag = one_line(h["tag"], "タグ");
        // The version decides which tag list applies beside COMMON, so changing a template from
        // 3.0 to 2.0 can make its existing headers invalid.
        const bool allowed =
            listed(COMMON, tag) || (v3 ? listed(V3, tag) : listed(V2, tag)) || custom_tag(tag);
        // insert reports false for a tag already in the set, so one test covers duplicates, custom
        // X- tags included.
        if (!allowed || !tags.insert(tag).second) fail("重複または選択版で未対応のヘッダー: " + tag);
        const std::string& preset = one_line(h["default"], "初期値");
        if (!h["required"].is_boolean() || !h["choices"].is_array()) fail("必須・候補の指定が不正です。");
        bool among = false;
        for (const Document& choice : h["choices"]) among = among || one_line(choice, "候補") == preset;
        // A default is held to the choices only when both are non-empty: choices A and B with
        // default C fail, but an empty default passes, as does any one-line default when there are
        // no choices.
        if (!h["choices"].empty() && !preset.empty() && !among)
            fail("初期値が候補に含まれていません: " + tag);
    }

    const Document& columns = t["columns"];
    if (!columns.is_array() || columns.empty() || columns.size() > 40) fail("QSO列は1～40列です。");
    std::set<std::string> sources;
    for (const Document& c : columns) {
        keys(c, {"source", "width", "align", "part", "literal"}, "QSO列");
        if (!c["source"].is_string() || !listed(SOURCES, str(c["source"])) || !c["align"].is_string() ||
            (str(c["align"]) != "left" && str(c["align"]) != "right"))
            fail("未対応の列・文字寄せです。");
        if (!integer_in(c["width"], 1, 100) || !integer_in(c["part"], 0, 20))
            fail("幅は1～100、部分番号は0～20です。");
        one_line(c["literal"], "固定文字");
        // Sources are gathered in a set because a column may repeat; the set serves just to prove
        // below that the six required ones appear. Reports and exchanges stay optional.
        sources.insert(str(c["source"]));
    }
    for (const char* required : {"own", "call", "date", "mode", "time", "frequency"}) {
        if (!sources.count(required)) fail("周波数・MODE・日付・時刻・自局・相手局は必須のQSO列です。");
    }

    const Document& modes = t["modes"];
    if (!modes.is_object() || modes.empty()) fail("モード対応表が空です。");
    for (const auto& [key, value] : modes.items()) {
        // The key is wrapped in a Document so that one_line can apply the same control-character
        // test to it as to values.
        const Document key_text = key;
        if (store::kit::text::trim(one_line(key_text, "元モード")).empty())
            fail("出力モードは半角大文字英数字2文字です。");
        const std::string& out = one_line(value, "出力モード");
        // The size test must stay first, since it guards the two index accesses. Several source
        // modes may share one output mode.
        if (out.size() != 2 || !upper_alnum(out[0]) || !upper_alnum(out[1]))
            fail("出力モードは半角大文字英数字2文字です。");
    }
    return t;
}

Document loads(std::string_view text) {
    Document tmpl;
    try {
        // Repeated keys are refused during parsing because the finished document could no longer
        // show that one value had replaced another.
        tmpl = json_text::parse(text, json_text::Keys::refuse_repeats);
    } catch (const json_text::RepeatedKey& e) {
        fail("JSONキーが重複しています: " + e.key);
    } catch (const std::invalid_argument& e) {
        fail(std::string("テンプレートJSONが不正です: ") + e.what());
    }
    // Stands outside the try block, so a rule failure keeps its own message instead of being
    // reported as malformed JSON.
    validate(tmpl);
    return tmpl;
}

std::string dumps(const Document& tmpl) {
    validate(tmpl);
    return json_text::dump(tmpl, json_text::INDENTED_NEWLINE);
}

// The ten columns include the six that validate requires, and their widths add up to 65
// characters.
Document default_template() {
    Document t = Document::object();
    t["schema"] = 1;
    t["id"] = "new-template";
    t["name"] = "新しいテンプレート";
    t["year"] = 2026;
    t["url"] = "";
    t["version"] = "3.0";
    t["contest"] = "";
    t["encoding"] = "ascii";
    t["frequency"] = "band";
    t["rule_id"] = "";
    Document headers = Document::array();
    const auto add = [&headers](std::string_view tag) {
        static constexpr std::array<std::string_view, 6> REQUIRED = {
            "NAME", "ADDRESS", "CATEGORY-OPERATOR", "CATEGORY-BAND", "CATEGORY-POWER", "CATEGORY-MODE"};
        Document choices = Document::array();
        for (const std::string_view value : standard_values(tag)) choices.push_back(value);
        Document h = Document::object();
        h["tag"] = tag;
        h["required"] = listed(REQUIRED, tag);
        // An empty default passes validate whatever choices the tag has.
        h["default"] = "";
        h["choices"] = std::move(choices);
        headers.push_back(std::move(h));
    };
    // The lists must match the version set above: with "3.0", validate accepts V3 and COMMON tags,
    // whereas a tag found only in V2 would be refused. add appends to headers by reference, so
    // both loops must finish before headers is moved into t.
    for (const std::string_view tag : V3) add(tag);
    for (const std::string_view tag : COMMON) add(tag);
    t["headers"] = std::move(headers);
    static constexpr struct {
        std::string_view source;
        int width;
        std::string_view align;
    } COLUMNS[] = {{"frequency", 5, "right"}, {"mode", 2, "left"},  {"date", 10, "left"},
                   {"time", 4, "left"},       {"own", 13, "left"},  {"rst_sent", 3, "right"},
                   {"sent", 6, "left"},       {"call", 13, "left"}, {"rst_received", 3, "right"},
                   {"received", 6, "left"}};
    Document columns = Document::array();
    for (const auto& c : COLUMNS) {
        Document column = Document::object();
        column["source"] = c.source;
        column["width"] = c.width;
        column["align"] = c.align;
        column["part"] = 0;
        column["literal"] = "";
        columns.push_back(std::move(column));
    }
    t["columns"] = std::move(columns);
    Document modes = Document::object();
    for (const ModeMapping& m : MODE_MAP) modes[std::string(m.mode)] = m.cabrillo;
    t["modes"] = std::move(modes);
    return t;
}

}  // namespace kavlo::contest::cabrillo_template
