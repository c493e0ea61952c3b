#include "vexaPlainText.h"

#include <QLabel>
#include <QTextDocument>

#include <memory>

namespace vexa
{
  QMessageBox *NewPlainMessageBox(QMessageBox::Icon icon,
                                  const QString &title,
                                  const QString &text,
                                  QMessageBox::StandardButtons buttons,
                                  QWidget *parent)
  {
    auto *box = new QMessageBox(icon, title, QString(), buttons, parent);
    // the format first: setText would otherwise guess on the way
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    return box;
  }

  QMessageBox::StandardButton ExecPlainMessageBox(QMessageBox::Icon icon,
                                                  const QString &title,
                                                  const QString &text,
                                                  QMessageBox::StandardButtons buttons,
                                                  QWidget *parent,
                                                  const QString &informativeText)
  {
    const std::unique_ptr<QMessageBox> box(NewPlainMessageBox(icon, title, text, buttons, parent));
    if (!informativeText.isEmpty())
      SetPlainInformativeText(box.get(), informativeText);
    // with standard buttons exec() gives the one chosen
    return static_cast<QMessageBox::StandardButton>(box->exec());
  }

  void SetPlainInformativeText(QMessageBox *box, const QString &text)
  {
    if (!box)
      return;
    // The box makes the label for the informative text when it is first given
    // one: a blank makes it, so that the text never meets a label that still
    // guesses its format. Qt names that label; should a later Qt name it
    // otherwise, the text goes in escaped, which shows it literally too.
    if (text.isEmpty())
    {
      box->setInformativeText(text);
      return;
    }
    box->setInformativeText(QStringLiteral(" "));
    if (auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
    {
      label->setTextFormat(Qt::PlainText);
      box->setInformativeText(text);
    }
    else
      box->setInformativeText(Qt::convertFromPlainText(text, Qt::WhiteSpacePre));
  }

  QString PlainToolTip(const QString &text)
  {
    if (text.isEmpty())
      return text;
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
  }
}
