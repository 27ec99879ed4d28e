// The one failure path: which exceptions are the user's to read (their text shown unchanged, the field
// of an input error kept), which pass on as faults of the program, and what best-effort housekeeping
// leaves in the diagnostic log.

#include "app/logic/failures.h"

#include <QtTest/QTest>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <system_error>

#include "store/kit/errors.h"
#include "tests/store/support/stderr_capture.h"

using kavlo::app::logic::failure_of;
namespace errors = kavlo::store::kit;

class FailuresTest : public QObject {
    Q_OBJECT
  private slots:
    void user_facing_kinds_give_their_text() {
        // The library composes the text of this exception from message, path and error code, so
        // the row below takes what() from the object itself instead of spelling it out.
        const std::filesystem::filesystem_error disk("書けません", std::filesystem::path("/x"),
                                                     std::make_error_code(std::errc::no_space_on_device));
        const struct {
            const char* name;
            std::function<void()> step;
            std::string message;
            std::string field;
        } cases[] = {
            {"storage", [] { throw errors::StorageError("保存できません。"); }, "保存できません。", ""},
            {"external change", [] { throw errors::ExternalChange("変更されています。"); },
             "変更されています。", ""},
            {"invalid log", [] { throw errors::InvalidLog("解釈できない行があります。"); },
             "解釈できない行があります。", ""},
            {"input", [] { throw errors::InputError("band", "BANDを入力してください。"); },
             "BANDを入力してください。", "band"},
            {"value", [] { throw std::invalid_argument("値が不正です。"); }, "値が不正です。", ""},
            {"file system", [&] { throw disk; }, disk.what(), ""},
            {"system",
             [] {
                 // The system's wording of the error differs between platforms, so the expected
                 // text comes from a second exception built in the same way.
                 throw std::system_error(std::make_error_code(std::errc::permission_denied), "開けません");
             },
             std::system_error(std::make_error_code(std::errc::permission_denied), "開けません").what(), ""},
        };
        for (const auto& c : cases) {
            const auto failure = failure_of(c.step);
            QVERIFY2(failure.has_value(), c.name);
            QCOMPARE(failure->message, c.message);
            QCOMPARE(failure->field, c.field);
            // The text of a user-facing exception comes back without the preamble for unexpected
            // errors. It is wrapped as a StorageError in every round, whatever the row threw.
            QCOMPARE(kavlo::app::logic::unexpected_failure_text(
                         std::make_exception_ptr(errors::StorageError(c.message))),
                     c.message);
        }
        // A step that finishes normally yields no failure at all, not one with an empty message.
        QVERIFY(!failure_of([] {}).has_value());
    }

    void faults_of_the_program_pass_on() {
        // out_of_range shares the base logic_error with invalid_argument, and runtime_error below
        // is itself the base of system_error. Catching either base in failure_of would hide faults
        // of the program as messages to the user.
        QVERIFY_THROWS_EXCEPTION(std::logic_error,
                                 (void)failure_of([] { throw std::out_of_range("index"); }));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 (void)failure_of([] { throw std::runtime_error("boom"); }));
        QVERIFY_THROWS_EXCEPTION(int, (void)failure_of([] { throw 7; }));
        QCOMPARE(
            kavlo::app::logic::unexpected_failure_text(std::make_exception_ptr(std::runtime_error("boom"))),
            std::string("予期しないエラーのため、操作を中止しました。\n\nboom"));
        // A thrown int has no what(), so a fixed text for an unknown error takes its place after
        // the same preamble.
        QCOMPARE(kavlo::app::logic::unexpected_failure_text(std::make_exception_ptr(7)),
                 std::string("予期しないエラーのため、操作を中止しました。\n\n不明なエラー"));
    }

    void best_effort_leaves_the_failure_in_the_log() {
        kavlo::test::StderrCapture log;
        QVERIFY(kavlo::app::logic::best_effort("片付け", [] {}));
        QVERIFY(
            !kavlo::app::logic::best_effort("片付け", [] { throw errors::StorageError("消せません。"); }));
        // Unlike failure_of, best_effort lets nothing through, not even a thrown int.
        QVERIFY(!kavlo::app::logic::best_effort("後片付け", [] { throw 7; }));
        // Compares the whole log: one line for each failure, made of label and text, and none for
        // the step that succeeded.
        QCOMPARE(log.text(), std::string("片付け: 消せません。\n後片付け: 不明なエラー\n"));
    }
};

QTEST_APPLESS_MAIN(FailuresTest)
#include "failures_test.moc"
