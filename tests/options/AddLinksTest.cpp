// The play-from-links window: the tick follows the setting without changing it, pasting
// appends the clipboard's "http://" links, Play ends the window with OK.
#include "OptionsFixture.h"
#include "options/TfrmAddLinks.h"
#include "platform/OptionDefaults.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace optionstest;

namespace {

// gtest builds frm before SetUp runs, so ResetSettings takes effect before any show reads the
// settings, and each test starts with SendInfo at "1".
class AddLinks : public testing::Test {
protected:
    void SetUp() override { ResetSettings(); }
    TfrmAddLinks frm;
};

// A click changes only the box, and the stored value stays. A show after the setting changes reads
// the new value.
TEST_F(AddLinks, TheTickFollowsTheSettingAndLeavesItAlone) {
    frm.show();
    EXPECT_TRUE(frm.cbSendInfo->isChecked());
    QTest::mouseClick(frm.cbSendInfo, Qt::LeftButton);
    EXPECT_FALSE(frm.cbSendInfo->isChecked());
    EXPECT_EQ(Section(ServerSection).GetString("SendInfo"), QStringLiteral("1"));
    frm.hide();

    Section(ServerSection).SetString("SendInfo", "0");
    frm.show();
    EXPECT_FALSE(frm.cbSendInfo->isChecked());
    QTest::mouseClick(frm.cbSendInfo, Qt::LeftButton);
    EXPECT_TRUE(frm.cbSendInfo->isChecked());
    EXPECT_EQ(Section(ServerSection).GetString("SendInfo"), QStringLiteral("0"));
}

TEST_F(AddLinks, PastingAppendsTheHttpLinksEveryTime) {
    QGuiApplication::clipboard()->setText(
        QStringLiteral("part one: http://host/a.part1.rar\r\n"
                       "https://host/secure.rar\n"
                       "password: hidden\n"
                       "\n"
                       "two here http://x/old.rar http://host/b.part2.rar  \r"
                       "no link at all"));
    frm.show();
    QTest::keyClicks(frm.meLinks, QStringLiteral("password: typed"));
    QTest::mouseClick(frm.btnSearch, Qt::LeftButton);
    QTest::mouseClick(frm.btnSearch, Qt::LeftButton);
    EXPECT_EQ(frm.meLinks->toPlainText(),
              QStringLiteral("password: typed\n"
                             "http://host/a.part1.rar\nhttp://host/b.part2.rar\n"
                             "http://host/a.part1.rar\nhttp://host/b.part2.rar"));

    // An https-only clipboard adds nothing: the count stays at the four links from the two
    // presses.
    QGuiApplication::clipboard()->setText(QStringLiteral("https://only/secure.rar"));
    QTest::mouseClick(frm.btnSearch, Qt::LeftButton);
    EXPECT_EQ(frm.meLinks->toPlainText().count(QStringLiteral("http")), 4);
}

// The button ends the dialog as Accepted and hides it. Closing a shown dialog sets Rejected.
TEST_F(AddLinks, PlayEndsWithOKAndClosingWithCancel) {
    frm.show();
    QTest::mouseClick(frm.AdvSmoothButton1, Qt::LeftButton);
    EXPECT_EQ(frm.result(), QDialog::Accepted);
    EXPECT_FALSE(frm.isVisible());
    frm.show();
    frm.close();
    EXPECT_EQ(frm.result(), QDialog::Rejected);
}

} // namespace
