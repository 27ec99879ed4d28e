/*
 * Drives the XML parser with short documents and checks what it reports through its handler and
 * its result. Trace flattens the events into one string, so a single comparison covers their
 * order, names, attributes and text. The tests pin how parsing ends: normally, stopped by the
 * handler, refused for a document type, malformed, or left by an exception. The keyword search in
 * raw text is checked on its own.
 */
#include "store/kit/xml.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace xml = kavlo::store::kit::xml;

namespace {

// Writes the events as text: "<name a=v>" "text" "</name>".
struct Trace : xml::Handler {
    std::string out;
    // A negative value means no limit. Otherwise it counts start tags: with 1 the decrement gives
    // 0, so the first start returns false and asks the parser to stop.
    int stop_after_starts = -1;
    bool start(std::string_view name, const std::vector<xml::Attribute>& attributes) override {
        out += "<" + std::string(name);
        for (const auto& a : attributes) out += " " + std::string(a.name) + "=" + std::string(a.value);
        out += ">";
        return stop_after_starts < 0 || --stop_after_starts > 0;
    }
    bool end(std::string_view name) override {
        out += "</" + std::string(name) + ">";
        return true;
    }
    bool text(std::string_view piece) override {
        // Appended without a separator, so the trace is the same however the parser divides the
        // text.
        out += piece;
        return true;
    }
};

}  // namespace

TEST(Xml, ParsesUtf8WhateverTheDeclarationSays) {
    Trace t;
    // The declaration names Shift_JIS; the text is UTF-8 and is read as UTF-8, entities of XML decoded.
    const auto r =
        xml::parse("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><a k=\"v\">日本 &amp; &#x41;</a>", t);
    EXPECT_EQ(r.outcome, xml::Outcome::ok);
    EXPECT_EQ(t.out, "<a k=v>日本 & A</a>");

    // Stopping is an outcome of its own, not an error, and neither the child nor any end tag is
    // reported after it.
    Trace stopped;
    stopped.stop_after_starts = 1;
    EXPECT_EQ(xml::parse("<a><b/></a>", stopped).outcome, xml::Outcome::stopped);
    EXPECT_EQ(stopped.out, "<a>");
}

TEST(Xml, RefusesDocumentTypesAndEntitiesAndReportsMalformedText) {
    const struct {
        std::string text;
        xml::Outcome outcome;
    } cases[] = {
        {"<!DOCTYPE a SYSTEM \"http://127.0.0.1:1/a.dtd\"><a/>", xml::Outcome::doctype},
        {"<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", xml::Outcome::doctype},
        {"<a>&e;</a>", xml::Outcome::malformed},
        {"<a><b></a>", xml::Outcome::malformed},
        {"", xml::Outcome::malformed},
    };
    // Both documents with a DOCTYPE would otherwise be acceptable, so the refusal rests on the
    // declaration alone. Malformed text must also carry a message and a line number, counted from
    // 1.
    for (const auto& c : cases) {
        Trace t;
        const auto r = xml::parse(c.text, t);
        EXPECT_EQ(r.outcome, c.outcome) << c.text;
        if (c.outcome == xml::Outcome::malformed) {
            EXPECT_FALSE(r.message.empty());
            EXPECT_GE(r.line, 1u);
        }
    }
}

TEST(Xml, DeclaresFindsKeywordsInAnyCaseAndSpacing) {
    EXPECT_TRUE(xml::declares("x <!DOCTYPE a>", "DOCTYPE"));
    EXPECT_TRUE(xml::declares("<!  doctype a>", "DOCTYPE"));
    EXPECT_TRUE(xml::declares("<!\n\u3000EnTiTy e>", "ENTITY"));  // any white space, the ideographic one too
    EXPECT_TRUE(xml::declares("<!-- x --><!ENTITY", "ENTITY"));
    // The keyword counts only when it follows "<!" with nothing but white space between, so the
    // word inside a comment does not match.
    EXPECT_FALSE(xml::declares("<!-- DOCTYPE -->", "DOCTYPE"));
    EXPECT_FALSE(xml::declares("<! DOCTYP", "DOCTYPE"));
    EXPECT_FALSE(xml::declares("DOCTYPE", "DOCTYPE"));
}

TEST(Xml, AHandlerExceptionPassesThrough) {
    // The parser must let the handler's exception reach the caller unchanged and not turn it into
    // an outcome.
    struct Throwing : Trace {
        bool text(std::string_view) override { throw std::runtime_error("handler"); }
    } t;
    EXPECT_THROW(xml::parse("<a>x</a>", t), std::runtime_error);
}
