/*
 * Keeps one batch's results off its inputs and off each other. ResolveFolder fixes the output
 * folder, and the constructor records the inputs' file identities. Choose then tests each
 * candidate path against the input and result sets. Written adds a saved path to the result set,
 * so it must follow each write for later names to avoid it.
 */
#include "PAImageProcessingBatchTargets.h"

#include <vexaException.h>

#include <QFile>
#include <QFileInfo>

namespace
{
  // QFile::encodeName gives the path in the file system's local 8-bit encoding, the bytes the
  // system itself uses.
  std::string Native(const QString &path) { return QFile::encodeName(path).toStdString(); }
}

QString PAImageProcessingBatchTargets::ResolveFolder(const QString &folder, QString *problem)
{
  const QFileInfo info(folder);
  // canonicalFilePath resolves links and is empty for a path that does not exist, such as a
  // dangling link.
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
    m_Inputs.Add(Native(QFileInfo(input).absoluteFilePath()), Native(input));
}

PAImageProcessingBatchTargets::Kind PAImageProcessingBatchTargets::KindOf(const QString &path) const
{
  const vexa::FileIdentity identity = vexa::FileIdentity::Of(Native(path));
  // Inputs are checked first, so a path in both sets counts as an input.
  if (m_Inputs.Find(identity))
    return Kind::Input;
  if (m_Results.Find(identity))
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
  // A path in neither set is used as it is, even if an earlier run left a file there.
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

void PAImageProcessingBatchTargets::Written(const QString &path) { m_Results.Add(Native(path), Native(path)); }
