#ifndef vexaSettingsFileGuard_h
#define vexaSettingsFileGuard_h

#include <QByteArray>
#include <QString>

#include <vector>

namespace vexa
{
  /**
   * Keeps QSettings away from a settings file (INI format) it could not survive.
   *
   * QSettings parses a whole section of the file when it first reads a key of
   * it, and every section when it writes the file. A value that it takes for a
   * serialised object (one that begins with "@", however quoted or escaped) is
   * decoded through QDataStream, where a list claiming 2^31 entries throws
   * std::bad_alloc and a polygon claiming 2^28 points crashes, every time;
   * setValue, remove and clear cannot mend it, for they parse the file first.
   * So the file is checked here before any QSettings opens it.
   *
   * The check does not parse the file as Qt does: it only has to find what could
   * be dangerous, and it refuses more than Qt would. A file passes when
   * - it is a regular file (links followed) of at most MaximumFileSize bytes
   *   that can be read, or nothing is there;
   * - outside comments, wherever a value or a list item could begin (after
   *   every '=' and ','), what follows spaces, tabs, double quotes and byte
   *   order marks is neither a single '@' ("@@" stands for a text) nor a
   *   backslash (an escape could decode to '@');
   * - every key under the group (in its section or a subsection of it, or
   *   named "<group>/..." in another section; names decoded from the INI key
   *   escapes and compared ignoring case) is one of the given keys and holds
   *   its type's plain value: "true" or "false", or a decimal integer of 32
   *   bits, with only spaces and tabs around it.
   * Lines are joined where Qt joins them: after a backslash that ends a line,
   * and while a double quote is open (but not after a ';' outside quotes,
   * which begins a comment that ends with its line). Each piece is trimmed as
   * Qt trims it: a line's start of spaces, tabs, '\n' and '\r'; a section name
   * as QByteArray::trimmed() does (with '\v' and '\f'); a key's end of spaces
   * and tabs only.
   *
   * A file that fails is set aside whole: under QSettings' own lock file
   * ("<file>.lock", waited for at most LockWaitMs) it is checked once more and
   * renamed to "<file>.unreadable-<yyyyMMdd-HHmmss>" beside it (with "-2",
   * "-3", ... added while that name is taken; nothing is replaced), whatever it
   * is: a link is moved as the link, a FIFO or folder as it is. The file is then
   * gone until QSettings writes a new one.
   *
   * Not thread-safe: use it on one thread (the GUI thread). Throws nothing:
   * what went wrong is in the Outcome.
   */
  class SettingsFileGuard
  {
  public:
    enum class Type
    {
      Bool,
      Int
    };
    struct Key
    {
      QString name; // within the group
      Type type;
    };

    /** What a check found and did. */
    struct Outcome
    {
      /** Whether QSettings may read and write the file now (it passed, is absent, or was set aside). */
      bool usable = true;
      /** What was wrong with the file; empty when nothing was. */
      QString problem;
      /** Where the file went; empty when it stayed where it was. */
      QString setAsideAs;
      /** Why a file with a problem could not be set aside (usable is then false); empty otherwise. */
      QString failure;
    };

    /** Larger files are not read (settings files hold some kilobytes). */
    static constexpr long long MaximumFileSize = 16 * 1024 * 1024;
    /** How long the lock file is waited for before a file is set aside. */
    static constexpr int LockWaitMs = 2000;

    /** The settings file `file` (absolute), whose group `group` holds only `keys`. */
    SettingsFileGuard(const QString &file, const QString &group, std::vector<Key> keys);

    /** Checks the file and sets it aside when it fails. Call before any QSettings reads or writes it. */
    Outcome Check() const;

    /** What in these contents of a settings file fails the check ("line 3: ..."); empty when nothing does. */
    QString Problem(const QByteArray &contents) const;

    /**
     * The file that QSettings(QSettings::NativeFormat, QSettings::UserScope,
     * organisation, application) reads and writes (QSettings::setPath
     * honoured), found without reading it.
     */
    static QString UserSettingsFile(const QString &organisation, const QString &application);

  private:
    /** Problem() of the file as it is now, or what keeps it from being read. */
    QString ProblemOfTheFile() const;
    /** Renames the file; answers its new name, or sets `failure`. */
    QString MoveAside(QString &failure) const;

    QString m_File;
    QString m_Group;
    std::vector<Key> m_Keys;
  };
}

#endif
