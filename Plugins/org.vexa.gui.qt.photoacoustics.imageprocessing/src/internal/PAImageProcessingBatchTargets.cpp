#include "PAImageProcessingBatchTargets.h"

#include <vexaException.h>

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <vector>

namespace
{
  std::string Native(const QString &path) { return QFile::encodeName(path).toStdString(); }

  /** The file the path leads to, links followed; none when nothing is there. */
  std::optional<std::tuple<dev_t, ino_t>> FileAt(const std::string &path)
  {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
      return std::nullopt;
    return std::make_tuple(st.st_dev, st.st_ino);
  }

  /**
   * The path a write to `path` ends at: links followed one by one, so that a
   * link to nothing gives the name it would create. Empty for a loop or a
   * link that cannot be read.
   */
  std::string FinalPath(std::string path)
  {
    for (int hops = 0; hops < 40; ++hops)
    {
      struct stat st;
      if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
      std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4095) + 1);
      const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
      if (length < 0 || static_cast<std::size_t>(length) >= target.size())
        return {};
      const std::string next(target.data(), static_cast<std::size_t>(length));
      if (!next.empty() && next.front() == '/')
        path = next;
      else
      {
        const std::size_t slash = path.rfind('/');
        path = slash == std::string::npos ? next : path.substr(0, slash + 1) + next;
      }
    }
    return {};
  }

  /** The folder's identity and the name under which a write to `path` lands; none when unknown. */
  std::optional<std::tuple<dev_t, ino_t, std::string>> LocationOf(const std::string &path)
  {
    const std::string final = FinalPath(path);
    if (final.empty())
      return std::nullopt;
    const std::size_t slash = final.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : final.substr(0, slash));
    const std::string name = slash == std::string::npos ? final : final.substr(slash + 1);
    const auto folderFile = FileAt(folder);
    if (!folderFile || name.empty())
      return std::nullopt;
    return std::make_tuple(std::get<0>(*folderFile), std::get<1>(*folderFile), name);
  }
}

QString PAImageProcessingBatchTargets::ResolveFolder(const QString &folder, QString *problem)
{
  const QFileInfo info(folder);
  const QString resolved = info.canonicalFilePath();
  if (resolved.isEmpty())
  {
    if (problem)
      *problem = QString("The folder %1 does not exist: nothing is processed.").arg(folder);
    return {};
  }
  if (!QFileInfo(resolved).isDir())
  {
    if (problem)
      *problem = QString("%1 is not a folder: nothing is processed.").arg(folder);
    return {};
  }
  return resolved;
}

PAImageProcessingBatchTargets::PAImageProcessingBatchTargets(const QString &folder, const QStringList &inputs)
  : m_Folder(folder)
{
  for (const QString &input : inputs)
  {
    const std::string path = Native(QFileInfo(input).absoluteFilePath());
    if (const auto file = FileAt(path))
      m_InputFiles.insert(*file);
    if (const auto location = LocationOf(path))
      m_InputLocations.insert(*location);
  }
}

PAImageProcessingBatchTargets::Kind PAImageProcessingBatchTargets::KindOf(const QString &path) const
{
  const std::string native = Native(path);
  const auto file = FileAt(native);
  const auto location = LocationOf(native);
  // an existing file is what it is; a name not yet taken is its place in its folder
  if ((file && m_InputFiles.count(*file)) || (location && m_InputLocations.count(*location)))
    return Kind::Input;
  if ((file && m_ResultFiles.count(*file)) || (location && m_ResultLocations.count(*location)))
    return Kind::Result;
  return Kind::Free;
}

PAImageProcessingBatchTargets::Choice PAImageProcessingBatchTargets::Choose(const QString &name) const
{
  Choice choice;
  choice.path = m_Folder + "/" + name + ".nrrd";
  const Kind plain = KindOf(choice.path);
  if (plain == Kind::Input)
  {
    choice.isInput = true;
    return choice;
  }
  if (plain == Kind::Free)
    return choice;
  // more tries than any batch has results of one name
  for (int k = 2; k < 100000; ++k)
  {
    const QString path = m_Folder + "/" + name + QString(" (%1)").arg(k) + ".nrrd";
    if (KindOf(path) == Kind::Free)
    {
      choice.path = path;
      choice.renamed = true;
      return choice;
    }
  }
  vexaThrow() << "No free name for the result " << (m_Folder + "/" + name).toStdString()
              << " in its folder: every numbered name is taken.";
}

void PAImageProcessingBatchTargets::Written(const QString &path)
{
  const std::string native = Native(path);
  if (const auto file = FileAt(native))
    m_ResultFiles.insert(*file);
  if (const auto location = LocationOf(native))
    m_ResultLocations.insert(*location);
}
