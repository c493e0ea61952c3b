// Text from outside shown as it is: a message box and its informative text
// keep markup literal, and a tool tip made plain reads back, through Qt's
// own rich-text reader, as exactly the text it was made from.

#include <vexaPlainText.h>

#include <vexaTestDialogDriver.h>
#include <vexaTestQtApplication.h>

#include <QLabel>
#include <QTextDocument>
#include <QToolTip>

#include <gtest/gtest.h>

namespace
{
  const QString Markup = "clip <h1>big</h1><img src=/tmp/x.png> & \"quoted\"";

  // The labels of a box that hold text, each with the format it shows it in.
  QList<QLabel *> TextLabels(QMessageBox &box)
  {
    QList<QLabel *> labels;
    for (QLabel *label : box.findChildren<QLabel *>())
      if (!label->text().isEmpty())
        labels << label;
    return labels;
  }
}

TEST(PlainText, AMessageBoxShowsTextAndInformativeTextLiterally)
{
  vexa::test::QtApplication::Instance();
  std::unique_ptr<QMessageBox> box(vexa::NewPlainMessageBox(QMessageBox::Critical, "Title", Markup));
  vexa::SetPlainInformativeText(box.get(), "informative " + Markup);
  EXPECT_EQ(Qt::PlainText, box->textFormat());
  EXPECT_EQ(Markup, box->text());
  EXPECT_EQ("informative " + Markup, box->informativeText());
  EXPECT_EQ(QMessageBox::Critical, box->icon());
  box->show();
  const QList<QLabel *> labels = TextLabels(*box);
  ASSERT_EQ(2, labels.size()); // the text and the informative text
  for (QLabel *label : labels)
  {
    SCOPED_TRACE(label->text().toStdString());
    EXPECT_EQ(Qt::PlainText, label->textFormat());
    EXPECT_TRUE(label->text().endsWith(Markup));
  }
}

TEST(PlainText, AModalBoxGivesTheChosenButtonAndIsRecordedPlain)
{
  vexa::test::QtApplication::Instance();
  vexa::test::DialogDriver dialogs;
  dialogs.AnswerMessageBox(QMessageBox::No);
  EXPECT_EQ(QMessageBox::No, vexa::ExecPlainMessageBox(QMessageBox::Question, "Ask", Markup,
                                                       QMessageBox::Yes | QMessageBox::No, nullptr, Markup));
  ASSERT_EQ(1u, dialogs.ShownDialogs().size());
  const auto &shown = dialogs.ShownDialogs()[0];
  EXPECT_EQ(Markup, shown.text);
  EXPECT_EQ(Markup, shown.informativeText);
  EXPECT_EQ(Qt::PlainText, shown.textFormat);
  EXPECT_EQ(Qt::PlainText, shown.informativeTextFormat);
}

TEST(PlainText, AToolTipReadsBackAsTheTextItWasMadeFrom)
{
  vexa::test::QtApplication::Instance();
  const struct
  {
    const char *name;
    QString text;
  } cases[] = {
    {"markup", Markup},
    {"lines and runs of spaces", "2026-12-13 02:00:00.000 first  line\n\tsecond   <b>line</b>\n\nthird"},
    {"entities", "&lt; is not <, &amp; is not &"},
    {"a tag's start", "<qt>not a document"},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    const QString tip = vexa::PlainToolTip(c.text);
    // Qt takes it for rich text, so the escaped form is what it reads
    EXPECT_TRUE(Qt::mightBeRichText(tip));
    QTextDocument document;
    document.setHtml(tip);
    EXPECT_EQ(c.text, document.toPlainText());
    EXPECT_FALSE(document.toHtml().contains("<img")) << document.toHtml().toStdString();
  }
  EXPECT_TRUE(vexa::PlainToolTip("").isEmpty());
}
