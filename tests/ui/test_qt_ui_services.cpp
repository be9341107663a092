// The Qt services on real message boxes: names taken from a file must never be
// rendered as markup.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

#include "ui/ui_services.h"

class TestQtUiServices : public QObject {
    Q_OBJECT
private slots:
    void message_boxes_show_plain_text_data();
    void message_boxes_show_plain_text();
};

void TestQtUiServices::message_boxes_show_plain_text_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("icon");
    QTest::newRow("information") << int(lumen::ui::MessageKind::Information) << int(QMessageBox::Information);
    QTest::newRow("warning") << int(lumen::ui::MessageKind::Warning) << int(QMessageBox::Warning);
    QTest::newRow("critical") << int(lumen::ui::MessageKind::Critical) << int(QMessageBox::Critical);
}

void TestQtUiServices::message_boxes_show_plain_text() {
    QFETCH(int, kind);
    QFETCH(int, icon);
    const QString text = QStringLiteral("Opening <b>x</b> in Ghidra...");
    bool seen = false;
    Qt::TextFormat format = Qt::AutoText;
    QString shown_text, shown_title;
    int shown_icon = -1;
    // Read the box while it runs, then close it, so a failed check cannot leave it open.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        seen = true;
        format = box->textFormat();
        shown_text = box->text();
        shown_title = box->windowTitle();
        shown_icon = int(box->icon());
        box->accept();
    });
    lumen::ui::services().message(lumen::ui::MessageKind(kind), nullptr, QStringLiteral("Title"), text);
    QVERIFY(seen);
    QCOMPARE(format, Qt::PlainText);
    QCOMPARE(shown_text, text);
    QCOMPARE(shown_title, QStringLiteral("Title"));
    QCOMPARE(shown_icon, icon);
}

QTEST_MAIN(TestQtUiServices)
#include "test_qt_ui_services.moc"
