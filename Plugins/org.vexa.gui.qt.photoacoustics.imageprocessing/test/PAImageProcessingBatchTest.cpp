// Batch processing through the real file dialogs (answered by the shared
// dialog driver) on NRRD files in a temporary folder.

#include "PAImageProcessing.h"
#include "PAImageProcessingBatchTargets.h"
#include "PAImageProcessingTestSupport.h"

#include <vexaIOUtil.h>
#include <vorlenLogSink.h>
#include <vexaTestDialogDriver.h>
#include <vexaTestQtApplication.h>
#include <vexaTestTemporaryFolder.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

namespace
{
  using vexa::test::ApplicationFirst;

  struct BatchView
  {
    BatchView()
    {
      vexa::test::QtApplication::WithGuiThreadCallback();
      view = std::make_unique<PAImageProcessing>();
      view->SetViewHost(&host);
      view->CreatePartControl(&parent);
      form = view->GetControls();
      // small reconstructions keep the batch quick
      form->Samples->setValue(256);
      form->Lines->setValue(64);
    }
    QStringList Outputs(const QString &folder) const
    {
      return QDir(folder).entryList({"*.nrrd"}, QDir::Files, QDir::Name);
    }
    QStringList BoxTexts(const vexa::test::DialogDriver &dialogs) const
    {
      QStringList texts;
      for (const auto &shown : dialogs.ShownDialogs())
        if (shown.kind == vexa::test::DialogDriver::Shown::MessageBox)
          texts << shown.text;
      return texts;
    }

    /** Runs the batch on `files` into `folder`, every box answered with OK. */
    QStringList Run(const QStringList &files, const QString &folder, int boxes)
    {
      vexa::test::DialogDriver dialogs;
      dialogs.AnswerFileDialog(files);
      dialogs.AnswerFileDialog(folder);
      for (int i = 0; i < boxes; ++i)
        dialogs.AnswerMessageBox(QMessageBox::Ok);
      view->BatchProcessing();
      EXPECT_EQ(0, dialogs.PendingAnswers());
      return BoxTexts(dialogs);
    }
    /** Only the B-mode step, its result saved. */
    void BModeOnly()
    {
      form->StepBeamforming->setChecked(false);
      form->StepCropping->setChecked(false);
      form->StepBandpass->setChecked(false);
      form->StepBMode->setChecked(true);
      form->SaveBMode->setChecked(true);
      view->UpdateSaveBoxes();
    }
    /** Each box of the batch is in the log too, word for word. */
    void ExpectEveryBoxLogged(const QStringList &boxes, const vorlen::CapturingSink &log) const
    {
      const std::vector<std::string> texts = log.Texts();
      for (const QString &box : boxes)
        EXPECT_TRUE(std::find(texts.begin(), texts.end(), box.toStdString()) != texts.end())
          << "not in the log: " << box.toStdString();
    }

    ApplicationFirst application; // before any widget
    vexa::test::TestViewHost host;
    QWidget parent;
    std::unique_ptr<PAImageProcessing> view;
    Ui::PAImageProcessingControls *form = nullptr;
  };
}

// Two raw files, one file that is no image: the steps run in order on each
// good file, the asked-for results land under their exact names, the bad one
// is reported and the batch goes on.
TEST(PAImageProcessingBatch, ProcessesEachFileAndSavesTheCheckedSteps)
{
  BatchView b;
  vexa::test::TemporaryFolder input;
  vexa::test::TemporaryFolder output;
  const QString first = QString::fromStdString(input.File("scan.nrrd"));
  const QString second = QString::fromStdString(input.File("second scan.nrrd"));
  const QString broken = QString::fromStdString(input.File("broken.nrrd"));
  vexa::IOUtil::Save(vexa::test::MakePointAbsorber(64, 512, 9.6, 8.0), first.toStdString());
  vexa::IOUtil::Save(vexa::test::MakePointAbsorber(64, 512, 5.0, 6.0), second.toStdString());
  std::ofstream(broken.toStdString()) << "not an image at all\n";

  b.form->SaveBeamforming->setChecked(true);
  b.form->SaveCropping->setChecked(true);
  b.form->CutoffAbove->setValue(16);
  b.form->BPhigh->setValue(0);
  b.form->BPlow->setValue(3);          // below the 4.9 MHz Nyquist frequency of 40 mm in 256 rows
  b.form->IsBFImage->setChecked(true); // after beamforming y is depth

  vorlen::CapturingSink log;
  vexa::test::DialogDriver dialogs;
  dialogs.AnswerFileDialog(QStringList{first, broken, second});
  dialogs.AnswerFileDialog(QString::fromStdString(output.Path().string()));
  dialogs.AnswerMessageBox(QMessageBox::Ok);
  QTest::mouseClick(b.form->BatchProcessing, Qt::LeftButton);

  const QString out = QString::fromStdString(output.Path().string());
  EXPECT_EQ(QStringList({"scan beamformed.nrrd", "scan bmode.nrrd", "scan cropped.nrrd", "second scan beamformed.nrrd",
                         "second scan bmode.nrrd", "second scan cropped.nrrd"}),
            b.Outputs(out));
  const QStringList boxes = b.BoxTexts(dialogs);
  ASSERT_EQ(1, boxes.size()) << boxes.join("\n").toStdString();
  EXPECT_TRUE(boxes[0].startsWith("Processing " + broken + " failed")) << boxes[0].toStdString();
  EXPECT_EQ(0, dialogs.PendingAnswers());
  b.ExpectEveryBoxLogged(boxes, log);
  EXPECT_EQ("Batch: 3 files, 6 results written, 1 failed", b.form->ProgressInfo->text());
  EXPECT_FALSE(b.form->ProgressInfo->isHidden());

  // each step worked on the one before: beamformed 64 x 256, cropped 16 rows, B-mode of that
  const auto beamformed = vexa::IOUtil::LoadImage((out + "/scan beamformed.nrrd").toStdString());
  const auto cropped = vexa::IOUtil::LoadImage((out + "/scan cropped.nrrd").toStdString());
  const auto bmode = vexa::IOUtil::LoadImage((out + "/scan bmode.nrrd").toStdString());
  EXPECT_EQ(64u, beamformed->GetDimension(0));
  EXPECT_EQ(256u, beamformed->GetDimension(1));
  EXPECT_EQ(240u, cropped->GetDimension(1));
  EXPECT_EQ(240u, bmode->GetDimension(1));
  EXPECT_TRUE(b.form->BatchProcessing->isEnabled());
  EXPECT_FALSE(b.view->HasRunningWork());
  EXPECT_EQ(0u, b.host.m_Storage->GetNumberOfNodes()); // the batch makes no nodes
}

// The bandpass limits of the batch: true cut-offs checked against the
// Nyquist frequency of the rows, each problem in a box of its own.
TEST(PAImageProcessingBatch, BandpassCutOffsAreCheckedAgainstTheNyquistFrequency)
{
  BatchView b;
  vexa::test::TemporaryFolder folder;
  // raw data of 0.025 us samples: 20 MHz Nyquist
  const QString file = QString::fromStdString(folder.File("raw.nrrd"));
  vexa::IOUtil::Save(vexa::test::MakePointAbsorber(32, 256, 4.8, 3.0), file.toStdString());
  b.form->StepBeamforming->setChecked(false);
  b.form->StepCropping->setChecked(false);
  b.form->StepBMode->setChecked(false);
  b.form->SaveBandpass->setChecked(true);
  b.view->UpdateSaveBoxes();

  struct Case
  {
    double high, low;
    QStringList messages;
  };
  const Case cases[] = {
    {1, 8, {}},
    {1, 25, {"LowPass too high, disabled it."}},
    {22, 8, {"HighPass too high, disabled it."}},
    {9, 8, {"HighPass higher than LowPass, disabled both."}},
  };
  for (const Case &c : cases)
  {
    b.form->BPhigh->setMaximum(100);
    b.form->BPlow->setMaximum(100);
    b.form->BPhigh->setValue(c.high);
    b.form->BPlow->setValue(c.low);
    vorlen::CapturingSink log;
    vexa::test::DialogDriver dialogs;
    dialogs.AnswerFileDialog(file);
    dialogs.AnswerFileDialog(QString::fromStdString(folder.Path().string()));
    for (int i = 0; i < c.messages.size(); ++i)
      dialogs.AnswerMessageBox(QMessageBox::Ok);
    b.view->BatchProcessing();
    EXPECT_EQ(c.messages, b.BoxTexts(dialogs)) << c.high << " " << c.low;
    b.ExpectEveryBoxLogged(b.BoxTexts(dialogs), log);
    EXPECT_TRUE(QFile::exists(QString::fromStdString(folder.File("raw bandpassed.nrrd"))));
  }
}

// What the batch refuses: no files, no folder, a result over one of its inputs.
TEST(PAImageProcessingBatch, RefusesWhatWouldLoseData)
{
  BatchView b;
  vexa::test::TemporaryFolder folder;
  const QString dir = QString::fromStdString(folder.Path().string());
  const QString input = QString::fromStdString(folder.File("a.nrrd"));
  const QString target = QString::fromStdString(folder.File("a bmode.nrrd"));
  vexa::IOUtil::Save(vexa::test::MakeRamp(32, 64, 1, 0.3, 0.025), input.toStdString());
  vexa::IOUtil::Save(vexa::test::MakeRamp(32, 64, 1, 0.3, 0.025), target.toStdString());
  const QByteArray before = [&] {
    QFile f(target);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }();
  b.form->StepBeamforming->setChecked(false);
  b.form->StepBandpass->setChecked(false);

  {
    // cancelled file dialog: the folder is still asked for, nothing happens
    vexa::test::DialogDriver dialogs;
    dialogs.CancelFileDialog();
    dialogs.AnswerFileDialog(dir);
    b.view->BatchProcessing();
    EXPECT_EQ(2u, dialogs.ShownDialogs().size());
    EXPECT_TRUE(b.form->BatchProcessing->isEnabled());
  }
  {
    // no folder: refused (results would go to the file system's root)
    vexa::test::DialogDriver dialogs;
    dialogs.AnswerFileDialog(input);
    dialogs.CancelFileDialog();
    dialogs.AnswerMessageBox(QMessageBox::Ok);
    b.view->BatchProcessing();
    ASSERT_EQ(1, b.BoxTexts(dialogs).size());
    EXPECT_EQ("No folder to save the results to was chosen: nothing is processed.", b.BoxTexts(dialogs)[0]);
  }
  {
    // "a bmode.nrrd" is an input too: its result is not written over it
    vexa::test::DialogDriver dialogs;
    dialogs.AnswerFileDialog(QStringList{input, target});
    dialogs.AnswerFileDialog(dir);
    dialogs.AnswerMessageBox(QMessageBox::Ok);
    b.view->BatchProcessing();
    ASSERT_EQ(1, b.BoxTexts(dialogs).size());
    EXPECT_EQ(target + " is an input of this batch: the result is not saved over it.", b.BoxTexts(dialogs)[0]);
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(before, f.readAll());
    EXPECT_TRUE(QFile::exists(QString::fromStdString(folder.File("a bmode bmode.nrrd"))));
    EXPECT_TRUE(b.form->BatchProcessing->isEnabled());
  }
}

// File names are the user's (a "/" aside, anything goes): a batch's boxes quote them as they are, never
// as markup that would draw a heading or load a picture.
TEST(PAImageProcessingBatch, ItsBoxesShowMarkedUpFileNamesAsText)
{
  BatchView b;
  b.BModeOnly();
  vexa::test::TemporaryFolder folder;
  const QString dir = QString::fromStdString(folder.Path().string());
  const QString scan = QString::fromStdString(folder.File("<b>scan<img src=x.png>.nrrd"));
  const QString result = QString::fromStdString(folder.File("<b>scan<img src=x.png> bmode.nrrd"));
  const QString broken = QString::fromStdString(folder.File("<h1>broken.nrrd"));
  vexa::IOUtil::Save(vexa::test::MakeRamp(32, 64, 1, 0.3, 0.025), scan.toStdString());
  vexa::IOUtil::Save(vexa::test::MakeRamp(32, 64, 1, 0.3, 0.025), result.toStdString());
  std::ofstream(broken.toStdString()) << "not an image at all\n";

  vexa::test::DialogDriver dialogs;
  dialogs.AnswerFileDialog(QStringList{broken, scan, result});
  dialogs.AnswerFileDialog(dir);
  dialogs.AnswerMessageBox(QMessageBox::Ok);
  dialogs.AnswerMessageBox(QMessageBox::Ok);
  b.view->BatchProcessing();
  EXPECT_EQ(0, dialogs.PendingAnswers());
  const QStringList quoted = {broken, result};
  std::size_t boxes = 0;
  for (const auto &shown : dialogs.ShownDialogs())
  {
    if (shown.kind != vexa::test::DialogDriver::Shown::MessageBox)
      continue;
    SCOPED_TRACE(shown.text.toStdString());
    ASSERT_LT(boxes, static_cast<std::size_t>(quoted.size()));
    EXPECT_TRUE(shown.text.contains(quoted[static_cast<int>(boxes)]));
    EXPECT_EQ(Qt::PlainText, shown.textFormat);
    ++boxes;
  }
  EXPECT_EQ(2u, boxes);
  EXPECT_EQ(Qt::PlainText, b.form->ProgressInfo->textFormat());
}

namespace
{
  namespace fs = std::filesystem;

  QString Q(const fs::path &path) { return QString::fromStdString(path.string()); }
  QString Canonical(const fs::path &path) { return QFileInfo(Q(path)).canonicalFilePath(); }
  std::string Bytes(const fs::path &path) { return vexa::test::ReadFile(path.string()); }
  unsigned int WidthOf(const fs::path &path) { return vexa::IOUtil::LoadImage(path.string())->GetDimension(0); }
}

// A result whose target is an input is not written, however the target is
// reached: through an output folder that is a link to the input folder, or
// through a link in the output folder that points at an input.
TEST(PAImageProcessingBatch, NeverWritesOverAnInputReachedThroughALink)
{
  struct Case
  {
    const char *name;
    /** Makes the inputs in `in` and the output folder; answers the inputs and the folder chosen. */
    std::function<std::pair<QStringList, fs::path>(const fs::path &root)> prepare;
    /** The target refused, as the box names it. */
    std::function<QString(const fs::path &root)> refused;
    const char *summary;
    QStringList outputs; // what the chosen folder holds afterwards
  };
  const Case cases[] = {
    {"output folder is a link to the input folder",
     [](const fs::path &root) {
       fs::create_directory_symlink(root / "in", root / "out");
       return std::make_pair(QStringList{Q(root / "in/a.nrrd"), Q(root / "in/a bmode.nrrd")}, root / "out");
     },
     [](const fs::path &root) { return Canonical(root / "in") + "/a bmode.nrrd"; },
     "Batch: 2 files, 1 result written, 0 failed, 1 result not written over an input",
     {"a bmode bmode.nrrd", "a bmode.nrrd", "a.nrrd"}},
    {"a link in the output folder points at an input",
     [](const fs::path &root) {
       fs::create_directory(root / "out");
       fs::create_symlink("../in/a.nrrd", root / "out/a bmode.nrrd");
       return std::make_pair(QStringList{Q(root / "in/a.nrrd")}, root / "out");
     },
     [](const fs::path &root) { return Canonical(root / "out") + "/a bmode.nrrd"; },
     "Batch: 1 file, 0 results written, 0 failed, 1 result not written over an input",
     {"a bmode.nrrd"}},
  };
  for (const Case &c : cases)
  {
    BatchView b;
    b.BModeOnly();
    vexa::test::TemporaryFolder folder;
    const fs::path root = folder.Path();
    fs::create_directory(root / "in");
    vexa::IOUtil::Save(vexa::test::MakeRamp(32, 64, 1, 0.3, 0.025), (root / "in/a.nrrd").string());
    vexa::IOUtil::Save(vexa::test::MakeRamp(16, 64, 1, 0.3, 0.025), (root / "in/a bmode.nrrd").string());
    const std::string a = Bytes(root / "in/a.nrrd"), aBmode = Bytes(root / "in/a bmode.nrrd");
    const auto [inputs, out] = c.prepare(root);
    const fs::path link = root / "out/a bmode.nrrd";
    const bool linkBefore = fs::is_symlink(link);

    vorlen::CapturingSink log;
    const QStringList boxes = b.Run(inputs, Q(out), 1);
    ASSERT_EQ(1, boxes.size()) << c.name << ": " << boxes.join("\n").toStdString();
    EXPECT_EQ(c.refused(root) + " is an input of this batch: the result is not saved over it.", boxes[0]) << c.name;
    b.ExpectEveryBoxLogged(boxes, log);
    EXPECT_EQ(a, Bytes(root / "in/a.nrrd")) << c.name;
    EXPECT_EQ(aBmode, Bytes(root / "in/a bmode.nrrd")) << c.name;
    EXPECT_EQ(linkBefore, fs::is_symlink(link)) << c.name;
    EXPECT_EQ(c.outputs, b.Outputs(Q(out))) << c.name;
    EXPECT_EQ(c.summary, b.form->ProgressInfo->text()) << c.name;
    EXPECT_TRUE(b.form->BatchProcessing->isEnabled());
  }
}

// Two inputs whose results would share a name each keep their result: the
// later one is saved under a numbered name, and the user is told which. The
// same batch run again replaces its own earlier results, under the same names.
TEST(PAImageProcessingBatch, InputsOfOneNameKeepEachTheirResult)
{
  struct Case
  {
    const char *name;
    const char *first, *second; // relative to the test's folder; results go to "out"
  };
  const Case cases[] = {
    {"one name in two folders", "in1/scan.nrrd", "in2/scan.nrrd"},
    {"a detached header beside a file of its name", "in/scan.nrrd", "in/scan.nhdr"},
  };
  for (const Case &c : cases)
  {
    BatchView b;
    b.BModeOnly();
    vexa::test::TemporaryFolder folder;
    const fs::path root = folder.Path();
    const fs::path first = root / c.first, second = root / c.second, out = root / "out";
    for (const fs::path &dir : {first.parent_path(), second.parent_path(), out})
      fs::create_directories(dir);
    // told apart by their widths, which the B-mode filter keeps
    vexa::IOUtil::Save(vexa::test::MakeRamp(32, 64, 1, 0.3, 0.025), first.string());
    vexa::IOUtil::Save(vexa::test::MakeRamp(16, 64, 1, 0.3, 0.025), second.string());

    for (int run = 0; run < 2; ++run)
    {
      struct stat before = {};
      ::stat((out / "scan bmode (2).nrrd").c_str(), &before);
      vorlen::CapturingSink log;
      const QStringList boxes = b.Run({Q(first), Q(second)}, Q(out), 1);
      ASSERT_EQ(1, boxes.size()) << c.name << ": " << boxes.join("\n").toStdString();
      EXPECT_EQ("Results saved under a numbered name (an earlier result of this batch has the plain name):\n" +
                  Q(second) + " -> " + Canonical(out) + "/scan bmode (2).nrrd",
                boxes[0])
        << c.name;
      b.ExpectEveryBoxLogged(boxes, log);
      EXPECT_EQ(QStringList({"scan bmode (2).nrrd", "scan bmode.nrrd"}), b.Outputs(Q(out))) << c.name << " " << run;
      EXPECT_EQ(32u, WidthOf(out / "scan bmode.nrrd")) << c.name;
      EXPECT_EQ(16u, WidthOf(out / "scan bmode (2).nrrd")) << c.name;
      EXPECT_EQ("Batch: 2 files, 2 results written, 0 failed, 1 under a numbered name", b.form->ProgressInfo->text())
        << c.name;
      if (run == 1)
      {
        // the earlier run's file was replaced, not written into
        struct stat after = {};
        ::stat((out / "scan bmode (2).nrrd").c_str(), &after);
        EXPECT_NE(before.st_ino, after.st_ino) << c.name;
      }
    }
  }
}

// A batch without trouble ends with no box, and ProgressInfo says what it did.
TEST(PAImageProcessingBatch, AFinishedBatchSaysWhatItDid)
{
  BatchView b;
  b.BModeOnly();
  b.form->SaveBeamforming->setChecked(false);
  vexa::test::TemporaryFolder input;
  vexa::test::TemporaryFolder output;
  const QString first = QString::fromStdString(input.File("first.nrrd"));
  const QString second = QString::fromStdString(input.File("second.nrrd"));
  vexa::IOUtil::Save(vexa::test::MakeRamp(32, 64, 1, 0.3, 0.025), first.toStdString());
  vexa::IOUtil::Save(vexa::test::MakeRamp(32, 64, 1, 0.3, 0.025), second.toStdString());

  const QString out = QString::fromStdString(output.Path().string());
  EXPECT_EQ(QStringList(), b.Run({first, second}, out, 0));
  EXPECT_EQ(QStringList({"first bmode.nrrd", "second bmode.nrrd"}), b.Outputs(out));
  EXPECT_EQ("Batch: 2 files, 2 results written, 0 failed", b.form->ProgressInfo->text());
  EXPECT_FALSE(b.form->ProgressInfo->isHidden());
  EXPECT_TRUE(b.form->progressBar->isHidden());
}

// The folder the results go to is resolved once; what is no folder is refused
// with the reason (the folder dialog offers folders, but one may go, or be
// replaced, before the batch starts).
TEST(PAImageProcessingBatch, TheOutputFolderIsResolvedOnceOrRefused)
{
  vexa::test::TemporaryFolder folder;
  const fs::path root = folder.Path();
  fs::create_directory(root / "results");
  fs::create_directory_symlink(root / "results", root / "link");
  vexa::test::WriteBytes((root / "file").string(), "x");
  ASSERT_EQ(0, ::mkfifo((root / "fifo").c_str(), 0600));
  fs::create_symlink(root / "nothing", root / "dangling");
  struct Case
  {
    QString folder, resolved, problem;
  };
  const Case cases[] = {
    {Q(root / "results"), Canonical(root / "results"), ""},
    {Q(root / "link"), Canonical(root / "results"), ""},
    {Q(root / "results") + "/", Canonical(root / "results"), ""},
    {Q(root / "file"), "", Q(root / "file") + " is not a folder: nothing is processed."},
    {Q(root / "fifo"), "", Q(root / "fifo") + " is not a folder: nothing is processed."},
    {Q(root / "gone"), "", "The folder " + Q(root / "gone") + " does not exist: nothing is processed."},
    {Q(root / "dangling"), "", "The folder " + Q(root / "dangling") + " does not exist: nothing is processed."},
    {"not a path at all", "", "The folder not a path at all does not exist: nothing is processed."},
  };
  for (const Case &c : cases)
  {
    QString problem;
    EXPECT_EQ(c.resolved, PAImageProcessingBatchTargets::ResolveFolder(c.folder, &problem)) << c.folder.toStdString();
    EXPECT_EQ(c.problem, problem) << c.folder.toStdString();
  }
}
