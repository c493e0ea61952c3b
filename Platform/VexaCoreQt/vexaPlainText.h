#ifndef vexaPlainText_h
#define vexaPlainText_h

#include "VexaCoreQtExports.h"

#include <QMessageBox>
#include <QString>

class QWidget;

namespace vexa
{
  /**
   * How the application shows text that came from a file, a peer or a user
   * (a path, a device or probe name, a peer's message, a log record): as it
   * is, never as Qt rich text. Qt guesses rich text by itself wherever a
   * widget's format is Qt::AutoText (message boxes, their informative
   * texts, labels, tool tips), and a guessed "<img src=...>" in a file name
   * would load and draw a local picture while the name itself is never seen.
   *
   * Every function is for the GUI thread only and throws nothing of its own.
   */

  /**
   * A message box that shows `text` (and any informative text later given
   * through SetPlainInformativeText) literally, with Qt::PlainText. The
   * caller owns it; a box that does not block is open()ed with
   * Qt::WA_DeleteOnClose, a modal one is ExecPlainMessageBox's.
   */
  VEXACOREQT_EXPORT QMessageBox *NewPlainMessageBox(QMessageBox::Icon icon,
                                                    const QString &title,
                                                    const QString &text,
                                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                                    QWidget *parent = nullptr);

  /**
   * A modal NewPlainMessageBox with `informativeText` (none when empty),
   * shown with exec() (a nested event loop) and deleted before returning;
   * the button the user chose (the escape button when the box was closed
   * without one).
   */
  VEXACOREQT_EXPORT QMessageBox::StandardButton ExecPlainMessageBox(
    QMessageBox::Icon icon,
    const QString &title,
    const QString &text,
    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
    QWidget *parent = nullptr,
    const QString &informativeText = QString());

  /**
   * Sets the box's informative text, shown literally: QMessageBox gives
   * the informative text a label of its own that keeps guessing the format
   * whatever the box's text format is.
   */
  VEXACOREQT_EXPORT void SetPlainInformativeText(QMessageBox *box, const QString &text);

  /**
   * A tool tip that shows `text` literally, line breaks and runs of spaces
   * included. Qt shows a tool tip as rich text when Qt::mightBeRichText says
   * so and offers no format of its own for it, so the text is escaped inside
   * a paragraph that keeps its white space. An empty text stays empty (no
   * tool tip).
   */
  VEXACOREQT_EXPORT QString PlainToolTip(const QString &text);
}

#endif
