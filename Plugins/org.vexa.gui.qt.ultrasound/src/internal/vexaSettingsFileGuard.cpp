#include "vexaSettingsFileGuard.h"

#include <vexaRegularFile.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

namespace
{
  bool IsBlank(char c) { return c == ' ' || c == '\t'; }

  // Qt's INI reader trims each piece of a line by its own set of characters;
  // a piece trimmed here by another set would be named differently than Qt
  // names it, and a key Qt reads under the group would pass unseen.

  /** What Qt's reader skips before a line: spaces, tabs and line breaks (not \v nor \f). */
  bool IsLineLead(char c) { return IsBlank(c) || c == '\n' || c == '\r'; }

  QByteArray WithoutLineLead(const QByteArray &line)
  {
    int from = 0;
    while (from < line.size() && IsLineLead(line[from]))
      ++from;
    return line.mid(from);
  }

  /** A key as Qt's reader ends it before its '=': without the spaces and tabs there. */
  QByteArray KeyWithoutTrail(const QByteArray &key)
  {
    int to = key.size();
    while (to > 0 && IsBlank(key[to - 1]))
      --to;
    return key.left(to);
  }

  QByteArray WithoutBlanks(const QByteArray &text)
  {
    int from = 0;
    int to = text.size();
    while (from < to && IsBlank(text[from]))
      ++from;
    while (to > from && IsBlank(text[to - 1]))
      --to;
    return text.mid(from, to - from);
  }

  bool ByteOrderMarkAt(const QByteArray &text, int at)
  {
    return at + 3 <= text.size() && std::memcmp(text.constData() + at, "\xEF\xBB\xBF", 3) == 0;
  }

  QString ErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

  /**
   * Hands each logical line of `contents` and the number of its first physical
   * line to `take` until that answers false. A line goes on over a line break
   * that follows an unpaired backslash or that stands inside double quotes
   * (the break and the backslash are kept); a ';' outside quotes makes the
   * rest of its physical line a comment, which ends at the break.
   */
  template <class Take>
  void ForEachLine(const QByteArray &contents, Take take)
  {
    QByteArray line;
    int number = 1;
    int first = 1;
    bool quoted = false;
    bool escaped = false;
    bool comment = false;
    for (int i = ByteOrderMarkAt(contents, 0) ? 3 : 0; i < contents.size(); ++i)
    {
      const char c = contents[i];
      if (c != '\n' && c != '\r')
      {
        line += c;
        if (comment)
          continue;
        if (escaped)
          escaped = false;
        else if (c == '\\')
          escaped = true;
        else if (c == '"')
          quoted = !quoted;
        else if (c == ';' && !quoted)
          comment = true;
        continue;
      }
      const int breakLength = c == '\r' && i + 1 < contents.size() && contents[i + 1] == '\n' ? 2 : 1;
      const bool goesOn = !comment && (escaped || quoted);
      if (goesOn)
        line.append(contents.constData() + i, breakLength);
      i += breakLength - 1;
      ++number;
      escaped = comment = false;
      if (goesOn)
        continue;
      if (!take(line, first))
        return;
      line.clear();
      first = number;
      quoted = false;
    }
    if (!line.isEmpty())
      take(line, first);
  }

  /** Whether a value or list item that begins at `at` could be taken for a serialised object. */
  bool SerialisedAt(const QByteArray &line, int at)
  {
    while (at < line.size())
    {
      if (IsBlank(line[at]) || line[at] == '"')
        ++at;
      else if (ByteOrderMarkAt(line, at))
        at += 3;
      else
        break;
    }
    if (at >= line.size())
      return false;
    if (line[at] == '\\')
      return true;
    return line[at] == '@' && (at + 1 >= line.size() || line[at + 1] != '@');
  }

  bool HoldsSerialisedValue(const QByteArray &line)
  {
    for (int i = 0; i < line.size(); ++i)
      if ((line[i] == '=' || line[i] == ',') && SerialisedAt(line, i + 1))
        return true;
    return false;
  }

  /** The number that `digits` hexadecimal digits at `from` spell, or -1. */
  int Hex(const QByteArray &text, int from, int digits)
  {
    if (from + digits > text.size())
      return -1;
    int value = 0;
    for (int i = from; i < from + digits; ++i)
    {
      const int digit = QByteArray("0123456789abcdef").indexOf(static_cast<char>(std::tolower(text[i] & 0xff)));
      if (digit < 0)
        return -1;
      value = value * 16 + digit;
    }
    return value;
  }

  /** A section or key name, its INI escapes decoded ("%XX", "%UXXXX", '\' for '/'), as a path of names. */
  QStringList NamePath(const QByteArray &raw)
  {
    QString name;
    for (int i = 0; i < raw.size(); ++i)
    {
      int code = -1;
      if (raw[i] == '%' && i + 1 < raw.size() && raw[i + 1] == 'U' && (code = Hex(raw, i + 2, 4)) >= 0)
        i += 5;
      else if (raw[i] == '%' && (code = Hex(raw, i + 1, 2)) >= 0)
        i += 2;
      else
        code = raw[i] == '\\' ? '/' : static_cast<unsigned char>(raw[i]);
      name += QChar(static_cast<ushort>(code));
    }
    return name.split('/', Qt::SkipEmptyParts);
  }

  bool IsUnder(const QStringList &key, const QStringList &group)
  {
    if (key.size() < group.size())
      return false;
    for (int i = 0; i < group.size(); ++i)
      if (key[i].compare(group[i], Qt::CaseInsensitive) != 0)
        return false;
    return true;
  }

  bool IsPlainValue(const QByteArray &value, vexa::SettingsFileGuard::Type type)
  {
    if (type == vexa::SettingsFileGuard::Type::Bool)
      return value == "true" || value == "false";
    const int digitsFrom = value.startsWith('-') ? 1 : 0;
    if (value.size() == digitsFrom ||
        !std::all_of(value.begin() + digitsFrom, value.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    bool ok = false;
    const qlonglong number = value.toLongLong(&ok, 10);
    return ok && number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max();
  }
}

namespace vexa
{
  SettingsFileGuard::SettingsFileGuard(const QString &file, const QString &group, std::vector<Key> keys)
    : m_File(file), m_Group(group), m_Keys(std::move(keys))
  {
  }

  QString SettingsFileGuard::Problem(const QByteArray &contents) const
  {
    const QStringList group = m_Group.split('/', Qt::SkipEmptyParts);
    QStringList section;
    QString problem;
    ForEachLine(contents, [&](const QByteArray &text, int number) {
      const QByteArray line = WithoutLineLead(text);
      if (line.isEmpty() || line[0] == ';')
        return true;
      if (HoldsSerialisedValue(line))
      {
        problem = QString("line %1 holds a serialised value (one that begins with \"@\" or an escape)").arg(number);
        return false;
      }
      if (line[0] == '[')
      {
        const int end = line.indexOf(']');
        // a section name loses what QByteArray::trimmed() takes: \v and \f too
        const QByteArray name = line.mid(1, end < 0 ? -1 : end - 1).trimmed();
        section = name.compare("General", Qt::CaseInsensitive) == 0 ? QStringList() : NamePath(name);
        return true;
      }
      const int equals = line.indexOf('=');
      const QStringList key = section + NamePath(KeyWithoutTrail(line.left(equals)));
      if (!IsUnder(key, group))
        return true;
      const QString name = key.mid(group.size()).join('/');
      const auto known =
        std::find_if(m_Keys.begin(), m_Keys.end(), [&](const Key &k) { return k.name == name && !name.isEmpty(); });
      if (known == m_Keys.end())
        problem = QString("line %1: \"%2\" is not a known setting").arg(QString::number(number), name);
      else if (equals < 0 || !IsPlainValue(WithoutBlanks(line.mid(equals + 1)), known->type))
        problem =
          QString("line %1: \"%2\" does not hold %3")
            .arg(QString::number(number), name, known->type == Type::Bool ? "true or false" : "an integer of 32 bits");
      return problem.isEmpty();
    });
    return problem;
  }

  QString SettingsFileGuard::ProblemOfTheFile() const
  {
    std::string bytes;
    int error = 0;
    switch (vexa::ReadRegularFile(QFile::encodeName(m_File).toStdString(), MaximumFileSize, bytes, &error))
    {
      case vexa::RegularFileRead::Read:
        break;
      case vexa::RegularFileRead::Missing:
        return error == ENOENT ? QString() : QString("the file cannot be examined (%1)").arg(ErrorText(error));
      case vexa::RegularFileRead::NotRegular:
        return "the file is not a regular file";
      case vexa::RegularFileRead::TooLarge:
        return QString("the file is larger than %1 MiB").arg(MaximumFileSize / (1024 * 1024));
      case vexa::RegularFileRead::CannotBeRead:
        return QString("the file cannot be read (%1)").arg(ErrorText(error));
    }
    return Problem(QByteArray::fromStdString(bytes));
  }

  QString SettingsFileGuard::MoveAside(QString &failure) const
  {
    const QByteArray from = QFile::encodeName(m_File);
    const QString stem = m_File + ".unreadable-" + QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss");
    for (int n = 1; n <= 100; ++n)
    {
      const QString target = n == 1 ? stem : stem + "-" + QString::number(n);
      const QByteArray to = QFile::encodeName(target);
      if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return target;
      int error = errno;
      if (error == EINVAL || error == ENOSYS)
      {
        // a file system that cannot rename without replacing: look first (the lock keeps QSettings out)
        struct stat info;
        if (::lstat(to.constData(), &info) == 0)
          continue;
        error = errno;
        if (error == ENOENT)
        {
          if (::rename(from.constData(), to.constData()) == 0)
            return target;
          error = errno;
        }
      }
      if (error != EEXIST)
      {
        failure = QString("it could not be renamed to %1 (%2)").arg(target, ErrorText(error));
        return QString();
      }
    }
    failure = QString("every name %1[-N] beside it is taken").arg(stem);
    return QString();
  }

  SettingsFileGuard::Outcome SettingsFileGuard::Check() const
  {
    Outcome outcome;
    outcome.problem = ProblemOfTheFile();
    if (outcome.problem.isEmpty())
      return outcome;
    QLockFile lock(m_File + ".lock");
    if (!lock.tryLock(LockWaitMs))
    {
      outcome.usable = false;
      outcome.failure = QString("its lock file %1.lock could not be taken").arg(m_File);
      return outcome;
    }
    // another program may have written the file since it was read
    outcome.problem = ProblemOfTheFile();
    if (outcome.problem.isEmpty())
      return outcome;
    outcome.setAsideAs = MoveAside(outcome.failure);
    outcome.usable = outcome.failure.isEmpty();
    return outcome;
  }

  QString SettingsFileGuard::UserSettingsFile(const QString &organisation, const QString &application)
  {
    // QSettings names a file only through an object, and an object for the
    // application reads the file at once: ask about an organisation without a
    // file instead, and take the folder of its "<organisation>/<application>.conf".
    const QString asked =
      QSettings(QSettings::NativeFormat, QSettings::UserScope, "vexa-settings-folder-probe", "probe").fileName();
    const QString folder = QFileInfo(QFileInfo(asked).path()).path();
    // what QSettings calls the file when either name is empty
    const QString owner = organisation.isEmpty() ? QString("Unknown Organization") : organisation;
    const QString name = application.isEmpty() ? owner + ".conf" : owner + "/" + application + ".conf";
    return QFileInfo(folder + "/" + name).absoluteFilePath();
  }
}
