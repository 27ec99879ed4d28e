#pragma once
// QSL markers in RMKS1: one token per method, a sent form ("BURO") and a received form ("BURO.R").
// A received form makes the contact confirmed. Markers after the first section marker never count.

#include <array>
#include <set>
#include <string>
#include <string_view>

namespace kavlo::store::logfile::qsl_marks {

// The received forms, in the order the QSL receipt choices are offered.
inline constexpr std::array<std::string_view, 9> METHODS = {
    "BURO.R", "CARD.R", "1way.R", "Direct.R", "LoTW.R", "eQSL.R", "hQSL.R", "QRZ.R", "Other.R"};

// The method's sent form: its name without the final ".R".
std::string_view sent_form(std::string_view method);

// The markers standing as whole words in RMKS1, each case-folded ("BURO.R" -> "buro.r").
std::set<std::string> tokens(std::string_view remarks);

// True when RMKS1 holds the received form of any method.
bool has_received(std::string_view remarks);

// "発送/受領済" (BURO.R in RMKS1), "発送済" (BURO) or empty text.
std::string buro_judgement(std::string_view remarks);

struct ReceiptState {
    bool received = false;
    bool sent = false;
    std::string buro;
    bool operator==(const ReceiptState&) const = default;
};

// StorageError "受領方法を選択してください。" for a method that is not exactly one of METHODS.
ReceiptState receipt_state(std::string_view remarks, std::string_view method);

struct Change {
    std::string remarks;
    bool first = false;  // no received marker of any method before: the contact becomes confirmed now
    bool buro = false;   // BURO.R marked where neither BURO nor BURO.R stood before
    bool operator==(const Change&) const = default;
};

// Marks the method as received in RMKS1. Same failure as receipt_state.
Change change(std::string_view remarks, std::string_view method);

}  // namespace kavlo::store::logfile::qsl_marks
