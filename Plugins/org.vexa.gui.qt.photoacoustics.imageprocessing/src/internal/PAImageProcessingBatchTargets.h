#ifndef PAImageProcessingBatchTargets_h
#define PAImageProcessingBatchTargets_h

#include <QString>
#include <QStringList>

#include <vexaFileIdentity.h>

/**
 * Where the results of one batch go, so that no result is written over one
 * of the batch's inputs, nor over a result written earlier in the same batch.
 *
 * Files are compared by what they are, not by how their paths are spelt
 * (vexa::FileIdentitySet): a path that exists is the file it leads to, so a
 * link to an input is that input; a path that does not exist yet is the name
 * it would be created under in its folder. The inputs are taken as they are
 * when the object is made; the folder is resolved once, by the caller
 * (ResolveFolder).
 *
 * A file written by an earlier run is neither: it is replaced as any output
 * is. Not thread-safe; the batch uses it on the GUI thread. Nothing here
 * throws for a path that cannot be examined: such a path matches nothing.
 */
class PAImageProcessingBatchTargets
{
public:
  /**
   * The folder with its links resolved (canonical and absolute). Empty, with
   * `problem` saying why, when it does not exist or is not a folder.
   */
  static QString ResolveFolder(const QString &folder, QString *problem);

  /** `folder` as ResolveFolder gave it; the identities of `inputs` are taken now. */
  PAImageProcessingBatchTargets(const QString &folder, const QStringList &inputs);

  struct Choice
  {
    /** The file to write: folder/name.nrrd, or folder/name (k).nrrd when that name is taken by this batch. */
    QString path;
    /** folder/name.nrrd is an input: nothing is to be written (path is then that file). */
    bool isInput = false;
    /** path carries a " (k)" because an earlier result of this batch has the plain name. */
    bool renamed = false;
  };

  /**
   * Where the result `name` (without ".nrrd") goes. The plain name that is
   * an input is refused; a name taken by a result of this batch gives way to
   * "name (2)", "name (3)" and so on, each checked the same way (an input
   * among them is passed over). Throws vexa::Exception when no free name is
   * found within a generous number of tries.
   */
  Choice Choose(const QString &name) const;

  /** `path` now holds a result of this batch: no later result may take it. */
  void Written(const QString &path);

private:
  enum class Kind
  {
    Free,
    Input,
    Result
  };

  Kind KindOf(const QString &path) const;

  QString m_Folder;
  vexa::FileIdentitySet m_Inputs;
  vexa::FileIdentitySet m_Results;
};

#endif
