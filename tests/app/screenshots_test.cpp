// Renders the windows and dialogs built so far, with realistic content, to PNG files, so that anyone
// can look at what a user sees. Output: $KAVLO_SCREENSHOT_DIR, else screenshots/ in the build folder.
// Every window added to the application adds its pictures here.

#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>
#include <QtGui/QFontDatabase>
#include <QtGui/QFontInfo>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>
#include <chrono>

#include "app/dialog_buttons.h"
#include "app/main_window.h"
#include "app/standard_page.h"
#include "app/input_feedback.h"
#include "app/path_label.h"
#include "app/plain_text.h"
#include "app/window_geometry.h"
#include "app/window_tint.h"
#include "store/refdata/bundled_sync.h"
#include "store/kit/errors.h"
#include "tests/app/support/widget_support.h"
#include "tests/store/support/store_test_util.h"

namespace {

QString output_folder() {
    const QString configured = qEnvironmentVariable("KAVLO_SCREENSHOT_DIR");
    if (!configured.isEmpty()) return configured;
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../screenshots"));
}

// The dialog kit at work: a tinted SafeDialog with a path label, a record form whose call field was
// refused, and buttons from the factory.
class KitSample : public kavlo::app::SafeDialog {
  public:
    KitSample(const char* family, QSize size) {
        setWindowTitle(QStringLiteral("Kavlo Ver1.22 — 交信を編集"));
        auto* layout = new QVBoxLayout(this);
        auto* path = new kavlo::app::PathLabel(QStringLiteral(
            "C:/Users/operator/Documents/Kavlo/logbook/2026_JA1ABC-P_移動運用/とても長いフォルダー名の例/"
            "2026_JA1ABC-P_.txt"));
        path->setObjectName(QStringLiteral("path"));
        layout->addWidget(path);

        auto* form = new QFormLayout;
        const char* rows[][2] = {{"DATE", "2026-05-03"},
                                 {"TIME", "09:41"},
                                 {"BAND", "7"},
                                 {"MODE", "SSB"},
                                 {"CALL", "JA1ABC/1"},
                                 {"SENT", "59"},
                                 {"RCVD", "57"},
                                 {"HIS QTH", "東京都千代田区"},
                                 {"MY QTH", "埼玉県さいたま市"},
                                 {"RMKS", "<b>BURO.R</b> 移動運用"},
                                 {"JCC/JCG", "100101"}};
        for (const auto& row : rows) {
            auto* edit = new QLineEdit(QString::fromUtf8(row[1]));
            form->addRow(QString::fromUtf8(row[0]), edit);
            if (QByteArray(row[0]) == "CALL") call = edit;
        }
        layout->addLayout(form);
        auto* error =
            kavlo::app::plain_label(QStringLiteral("相手コール: 正しいコールサインを入力してください。"));
        error->setStyleSheet(QStringLiteral("color: #b00020;"));
        layout->addWidget(error);

        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        QPushButton* save = kavlo::app::button(QStringLiteral("保存"), [] {});
        save->setDefault(true);
        buttons->addWidget(save);
        buttons->addWidget(kavlo::app::button(QStringLiteral("キャンセル"), [this] { reject(); }));
        layout->addLayout(buttons);
        resize(size);
        if (family) kavlo::app::apply_window_tint(this, family);
    }
    QLineEdit* call = nullptr;
};

}  // namespace

class Screenshots : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        QVERIFY2(!QFontDatabase::families(QFontDatabase::Japanese).isEmpty(),
                 "no Japanese font: install fonts-noto-cjk (scripts/bootstrap)");
        // The design's font first; where it is missing Qt takes the Noto CJK face.
        QFont font = QApplication::font();
        font.setFamilies({QStringLiteral("Yu Gothic UI"), QStringLiteral("Noto Sans CJK JP")});
        font.setPixelSize(14);
        QApplication::setFont(font);
        folder_ = output_folder();
        QVERIFY(QDir().mkpath(folder_));
    }

    void kit_samples_data() {
        QTest::addColumn<QByteArray>("family");
        QTest::addColumn<QSize>("size");
        for (const auto& tint : kavlo::app::TINTS) {
            const QByteArray family(tint.family.data(), static_cast<qsizetype>(tint.family.size()));
            QTest::newRow(family.constData()) << family << QSize(820, 560);
        }
        QTest::newRow("untinted") << QByteArray() << QSize(820, 560);
    }

    void kit_samples() {
        QFETCH(QByteArray, family);
        QFETCH(QSize, size);
        KitSample dialog(family.isEmpty() ? nullptr : family.constData(), size);
        kavlo::test::show_and_settle(dialog);
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        kavlo::app::focus_error(kavlo::store::kit::InputError("call", "相手コール"), {{"call", dialog.call}});
        kavlo::test::settle();
        const QString name =
            QStringLiteral("kit_sample_%1.png")
                .arg(family.isEmpty() ? QStringLiteral("untinted") : QString::fromLatin1(family));
        save(dialog, name);
    }

    void kit_sample_squeezed() {
        // A dialog the user made as small as allowed: the safe minimum, with scroll bars.
        KitSample dialog("edit", QSize(820, 560));
        kavlo::test::show_and_settle(dialog);
        dialog.resize(1, 1);
        kavlo::test::settle();
        QCOMPARE(dialog.size(), kavlo::app::SAFE_DIALOG_MINIMUM);
        save(dialog, QStringLiteral("kit_sample_edit_squeezed.png"));
    }

    void standard_page_with_history() {
        // A station with a year of contacts, the other station worked before, the country proposed.
        namespace fs = std::filesystem;
        using namespace std::chrono;
        kavlo::test::TempDir root;
        kavlo::store::refdata::bundled_sync::ScopedShippedRoot shipped(fs::path(KAVLO_TEST_DATA).parent_path() / "assets");
        const char* contacts[][8] = {
            {"2025-11-02", "07:12", "7", "CW", "JA1ABC", "599", "599", "BURO.R"},
            {"2026-01-03", "10:05", "430", "FM", "JA1ABC/1", "59", "59", "移動運用 QSL via BURO"},
            {"2026-02-11", "21:40", "14", "FT8", "JA1ABC", "-05", "-12", "eQSL.R LoTW.R"},
            {"2026-03-20", "12:31", "50", "SSB", "JA1ABC/P", "57", "55", "山頂から"},
            {"2026-04-29", "09:02", "144", "FM", "JA1ABC", "59", "59", "hQSL.R"},
            {"2026-04-29", "09:15", "144", "FM", "JH1XYZ", "59", "59", ""},
        };
        const char* places[] = {"東京都千代田区", "東京都八王子市", "神奈川県横浜市", "群馬県前橋市", "東京都千代田区",
                                "埼玉県さいたま市"};
        const char* codes[] = {"100101", "100110", "110101", "150101", "100101", "130101"};
        std::string y2025 = "\xEF\xBB\xBF", y2026 = "\xEF\xBB\xBF";
        for (std::size_t i = 0; i < std::size(contacts); ++i) {
            const auto& c = contacts[i];
            const std::string kv = std::string(c[0]) + " | " + c[1] + " JST | " + c[2] + " | " + c[3] + " | " + c[4] +
                                   " | " + c[5] + " | " + c[6] + " | " + places[i] + " | 宮城県仙台市 | " + c[7] +
                                   " | " + codes[i] + " \\\\\r\n";
            (c[0][3] == '5' ? y2025 : y2026) += kv;
        }
        kavlo::test::spit(root / "logbook" / "2025_JE7QWX_.txt", y2025);
        kavlo::test::spit(root / "logbook" / "2026_JE7QWX_.txt", y2026);
        kavlo::test::spit(root / "config" / "conf.cfg", R"({"my_qth": "宮城県仙台市", "band": "144", "mode": "FM"})");

        kavlo::app::Window window(root.path());
        window.now = [] { return sys_days{2026y / 5 / 3} + hours(9 - 9) + minutes(41); };
        window.tick();
        kavlo::app::StandardPage* page = window.standard_page;
        page->own->setText(QStringLiteral("JE7QWX"));
        page->set_button->click();
        page->call->setText(QStringLiteral("JA1ABC"));
        page->start_qso();
        page->remarks->setText(QStringLiteral("BURO"));
        QCOMPARE(page->history->rowCount(), 5);
        kavlo::test::show_and_settle(window);
        save(window, QStringLiteral("standard_page.png"));
    }

  private:
    void save(QWidget& widget, const QString& name) {
        QCOMPARE(QFontInfo(widget.font()).family(), QStringLiteral("Noto Sans CJK JP"));
        const QImage image = widget.grab().toImage();
        const QString path = QDir(folder_).absoluteFilePath(name);
        QVERIFY2(image.save(path, "PNG"), qPrintable(path));
        QCOMPARE(QImage(path).size(), widget.size());
        qInfo("%s", qPrintable(path));
    }

    QString folder_;
};

int main(int argc, char** argv) {
    // A full-HD screen, so that dialogs appear at the size users see rather than squeezed onto the
    // offscreen platform's small default screen.
    QTemporaryDir config_folder;
    const QString config = config_folder.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return 1;
    file.write(R"({"screens":[{"name":"main","x":0,"y":0,"width":1920,"height":1080,"logicalDpi":96,)"
               R"("logicalBaseDpi":96,"dpr":1}]})");
    file.close();
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QFile::encodeName(config));
    QApplication app(argc, argv);
    Screenshots screenshots;
    return QTest::qExec(&screenshots, argc, argv);
}

#include "screenshots_test.moc"
