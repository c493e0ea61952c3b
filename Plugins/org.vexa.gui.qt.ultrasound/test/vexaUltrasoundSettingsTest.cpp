// The "Ultrasound Support" view's stored settings: a settings file holding
// what Qt's settings reader cannot survive or would read as a wrong value (a
// serialised value anywhere in the file, however the INI format lets it be
// spelled, a value of another kind under the view's keys, or something that
// is no file) is set aside whole before Qt reads it; the view is built with
// its defaults, the user is told once where the file went, and the view
// stores its settings in a new file. Without the check, each of the hostile
// files below throws std::bad_alloc, crashes inside Qt (when the view is
// built or when it stores its settings) or turns into a wrong value.

#include "QvexaUltrasoundSupport.h"
#include "ui_QvexaUltrasoundSupportControls.h"
#include "vexaSettingsFileGuard.h"
#include "vexaTirrickActivator.h"

#include <vexaTestDialogDriver.h>
#include <vexaTestQtApplication.h>
#include <vexaTestTemporaryFolder.h>
#include <vorlenLogSink.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QSpinBox>
#include <QWidget>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using vexa::test::QtApplication;
using vexa::test::ReadFile;
using vexa::test::WriteBytes;
using namespace std::chrono_literals;

namespace
{
  /** What the seven controls show (check boxes, then spin boxes). */
  struct Shown
  {
    bool displayImage, runImageTimer, update2d, update3d;
    int pipeline, rate2d, rate3d;
    bool operator==(const Shown &o) const
    {
      return displayImage == o.displayImage && runImageTimer == o.runImageTimer && update2d == o.update2d &&
             update3d == o.update3d && pipeline == o.pipeline && rate2d == o.rate2d && rate3d == o.rate3d;
    }
  };
  std::ostream &operator<<(std::ostream &out, const Shown &s)
  {
    return out << s.displayImage << s.runImageTimer << s.update2d << s.update3d << " " << s.pipeline << "/" << s.rate2d
               << "/" << s.rate3d;
  }
  const Shown kDefaults{true, true, true, true, 50, 20, 5};

  // what every file below holds before the view's part (lines 1 to 4)
  const std::string kOthers = "; kept as it is\n[other]\nkeep=1\nname=\"a, b\"\n";

  /**
   * A view built on the settings of an application of its own name (so that
   * no file name is shared with another case, nor with Qt's cache of it).
   */
  class UltrasoundSupportSettings : public ::testing::Test
  {
  protected:
    void TearDown() override { DestroyView(); }

    /** Makes `name` the application; answers its settings file (not made). */
    std::string UseApplication(const std::string &name)
    {
      QCoreApplication::setOrganizationName("VexaSettingsTests");
      QCoreApplication::setApplicationName(QString::fromStdString(name));
      const std::string folder = QtApplication::SettingsFolder().toStdString() + "/VexaSettingsTests";
      std::filesystem::create_directories(folder);
      file = folder + "/" + name + ".conf";
      return file;
    }

    void MakeView()
    {
      parent = std::make_unique<QWidget>();
      view = new QvexaUltrasoundSupport();
      view->CreatePartControl(parent.get());
      form = view->GetControls();
    }

    void DestroyView()
    {
      vexa::DeleteUltrasoundSupportView(view);
      view = nullptr;
      form = nullptr;
      parent.reset();
    }

    Shown Controls() const
    {
      return {form->m_ShowImageStream->isChecked(), form->m_RunImageTimer->isChecked(),
              form->m_Update2DView->isChecked(),    form->m_Update3DView->isChecked(),
              form->m_FrameRatePipeline->value(),   form->m_FrameRate2d->value(),
              form->m_FrameRate3d->value()};
    }

    /** The names beside the settings file that it was set aside as. */
    std::vector<std::string> SetAside() const
    {
      std::vector<std::string> names;
      const std::filesystem::path path(file);
      for (const auto &entry : std::filesystem::directory_iterator(path.parent_path()))
        if (entry.path().filename().string().rfind(path.filename().string() + ".unreadable-", 0) == 0)
          names.push_back(entry.path().string());
      return names;
    }

    /** Lets the box the view opened be answered; the boxes shown so far. */
    std::size_t BoxesShown(vexa::test::DialogDriver &dialogs)
    {
      QtApplication::ProcessEventsUntil([&] { return dialogs.PendingAnswers() == 0; }, 5s);
      QtApplication::ProcessEventsFor(20ms);
      return dialogs.ShownDialogs().size();
    }

    QApplication *app = QtApplication::WithGuiThreadCallback();
    std::string file;
    std::unique_ptr<QWidget> parent;
    QvexaUltrasoundSupport *view = nullptr;
    Ui::UltrasoundSupportControls *form = nullptr;
  };

  enum class Place
  {
    File,       // a regular file
    LinkedFile, // a link to a regular file elsewhere
    Fifo,
    Folder,
    Oversized // a regular file larger than any settings file
  };

  struct Hostile
  {
    const char *name;
    /** What the file holds after kOthers. */
    std::string stored;
    /** What the user is told about it. */
    const char *problem;
    Place place = Place::File;
    bool byteOrderMark = false;
  };

  const char *const kGroup = "[org.vexa.views.ultrasoundsupport]\n";
  // a serialised QVariantList of 2^31 - 1 entries: std::bad_alloc in Qt's reader
  const std::string kHugeList = R"(@Variant(\0\0\0\t\x7f\xff\xff\xff))";
  // a serialised QPolygon of 2^28 points: a crash inside Qt's reader
  const std::string kPolygon = R"(@Variant(\0\0\0G\x10\0\0\0))";

  std::vector<Hostile> HostileCases()
  {
    const std::string group = kGroup;
    const char *const serialised6 = "line 6 holds a serialised value";
    return {
      {"ListOf2To31Entries", group + "UpdateRate2d=7\n" + R"(UpdateRatePipeline=@Variant(\0\0\0\t\x80\0\0\0))" + "\n",
       "line 7 holds a serialised value"},
      {"ListOf2To31Minus1Entries", group + "UpdateRatePipeline=" + kHugeList + "\n", serialised6},
      {"Polygon", group + "UpdateRate3d=" + kPolygon + "\n", serialised6},
      {"ByteArray", group + "UpdateRate2d=@ByteArray(20)\n", serialised6},
      {"Point", group + "DisplayImage=@Point(1 2)\n", serialised6},
      {"Size", group + "Update3DView=@Size(3 4)\n", serialised6},
      {"Invalid", group + "RunImageTimer=@Invalid()\n", serialised6},
      {"DateTime", group + R"x(RunImageTimer="@DateTime(\0\0\0\x10\0\0\0\0\0\0%\x8e\xcb\x4U;\xa4\0)")x" + "\n",
       serialised6},
      {"TruncatedVariant", group + R"(UpdateRatePipeline=@Variant(\0\0\0\t\0))" + "\n", serialised6},
      // Qt reads these as 0 or false (the box then shows its minimum)
      {"TextForAnInteger", group + "UpdateRatePipeline=fast\n",
       "line 6: \"UpdateRatePipeline\" does not hold an integer of 32 bits"},
      {"AbsurdInteger", group + "UpdateRate2d=99999999999999999999\n",
       "line 6: \"UpdateRate2d\" does not hold an integer of 32 bits"},
      // Qt's toInt() cuts it to 32 bits: 50
      {"IntegerBeyond32Bits", group + "UpdateRatePipeline=4294967346\n",
       "line 6: \"UpdateRatePipeline\" does not hold an integer of 32 bits"},
      {"TextForABoolean", group + "Update2DView=maybe\n", "line 6: \"Update2DView\" does not hold true or false"},
      {"ListForAnInteger", group + "UpdateRate3d=5, 6\n", "line 6: \"UpdateRate3d\" does not hold an integer"},
      {"UnknownKeyOfAnotherKind", group + "Update3DView=false\nExtra=" + kHugeList + "\n",
       "line 7 holds a serialised value"},
      // the same value, spelled as Qt's INI reader also reads it
      {"HexEscapedAt", group + R"(UpdateRatePipeline=\x40Variant(\0\0\0\t\x7f\xff\xff\xff))" + "\n", serialised6},
      {"OctalEscapedAt", group + R"(UpdateRatePipeline=\100Variant(\0\0\0\t\x7f\xff\xff\xff))" + "\n", serialised6},
      {"HexEscapeThatWrapsToAt", group + R"(UpdateRatePipeline=\x10040Variant(\0\0\0\t\x7f\xff\xff\xff))" + "\n",
       serialised6},
      {"Quoted", group + "UpdateRatePipeline=\"" + kHugeList + "\"\n", serialised6},
      {"ContinuedOnTheNextLine", group + "UpdateRatePipeline=\\\n" + kHugeList + "\n", serialised6},
      {"ListElement", group + "Extra=1, " + kHugeList + "\n", serialised6},
      // after a byte order mark Qt decodes the text as UTF-8, which drops the mark that starts the value
      {"ByteOrderMarkBeforeTheValue", group + "Extra=\xEF\xBB\xBF" + kHugeList + "\n", serialised6, Place::File, true},
      // the view's keys, named as Qt's INI reader also finds them
      {"EscapedKey", group + "Update%52atePipeline=fast\n", "line 6: \"UpdateRatePipeline\" does not hold an integer"},
      {"EscapedSection", "[org%2Evexa.views.ultrasoundsupport]\nUpdateRate2d=fast\n",
       "line 6: \"UpdateRate2d\" does not hold an integer"},
      {"KeyOfTheGroupInGeneral", "[General]\norg.vexa.views.ultrasoundsupport\\UpdateRatePipeline=fast\n",
       "line 6: \"UpdateRatePipeline\" does not hold an integer"},
      {"Subgroup", "[org.vexa.views.ultrasoundsupport/old]\nrate=" + kHugeList + "\n", serialised6},
      // Qt parses every group of the file when the view stores its settings
      {"InAnotherGroup", "[elsewhere]\nshape=" + kPolygon + "\n" + group + "UpdateRate2d=11\n", serialised6},
      {"QuotedListItemInAnotherGroup", "[elsewhere]\nnames=a, \"" + kHugeList + "\"\n", serialised6},
      {"EscapeInAnotherGroup", "[elsewhere]\n" + std::string(R"(shape=\100Variant(\0\0\0G\x10\0\0\0))") + "\n",
       serialised6},
      {"ThroughALink", group + "UpdateRatePipeline=" + kHugeList + "\n", serialised6, Place::LinkedFile},
      {"Fifo", "", "the file is not a regular file", Place::Fifo},
      {"Folder", "", "the file is not a regular file", Place::Folder},
      {"Oversized", "", "the file is larger than 16 MiB", Place::Oversized},
    };
  }

  std::string CaseName(const ::testing::TestParamInfo<Hostile> &info) { return info.param.name; }
  void PrintTo(const Hostile &c, std::ostream *out) { *out << c.name; }

  class UltrasoundSupportHostileSettings : public UltrasoundSupportSettings,
                                           public ::testing::WithParamInterface<Hostile>
  {
  };
}

TEST_P(UltrasoundSupportHostileSettings, AreSetAsideWholeAndTheViewStartsWithItsDefaults)
{
  const Hostile c = GetParam();
  UseApplication(std::string("Hostile") + c.name);
  const std::string original = (c.byteOrderMark ? "\xEF\xBB\xBF" : "") + kOthers + c.stored;
  vexa::test::TemporaryFolder elsewhere;
  const std::string target = elsewhere.File("real.conf");
  switch (c.place)
  {
    case Place::File:
      WriteBytes(file, original);
      break;
    case Place::LinkedFile:
      WriteBytes(target, original);
      std::filesystem::create_symlink(target, file);
      break;
    case Place::Fifo:
      ASSERT_EQ(0, ::mkfifo(file.c_str(), 0600));
      break;
    case Place::Folder:
      std::filesystem::create_directory(file);
      break;
    case Place::Oversized:
      WriteBytes(file, original);
      std::filesystem::resize_file(file, 17 * 1024 * 1024);
      break;
  }

  vexa::test::DialogDriver dialogs;
  dialogs.AnswerMessageBox(QMessageBox::Ok);
  vorlen::CapturingSink log;
  MakeView();
  ASSERT_NE(nullptr, form);
  EXPECT_EQ(kDefaults, Controls());

  // what stood at the file's place, moved beside it as it was; nothing is left there
  const std::vector<std::string> aside = SetAside();
  ASSERT_EQ(1u, aside.size());
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file)));
  struct stat info;
  ASSERT_EQ(0, ::lstat(aside[0].c_str(), &info));
  switch (c.place)
  {
    case Place::File:
      EXPECT_TRUE(S_ISREG(info.st_mode));
      EXPECT_EQ(original, ReadFile(aside[0]));
      break;
    case Place::LinkedFile:
      EXPECT_TRUE(S_ISLNK(info.st_mode));
      EXPECT_EQ(target, std::filesystem::read_symlink(aside[0]).string());
      EXPECT_EQ(original, ReadFile(target));
      break;
    case Place::Fifo:
      EXPECT_TRUE(S_ISFIFO(info.st_mode));
      break;
    case Place::Folder:
      EXPECT_TRUE(S_ISDIR(info.st_mode));
      break;
    case Place::Oversized:
      EXPECT_TRUE(S_ISREG(info.st_mode));
      EXPECT_EQ(17 * 1024 * 1024, info.st_size);
      break;
  }

  // told: a box, answered, and a log record, both naming the file and where it went
  ASSERT_EQ(1u, BoxesShown(dialogs));
  const auto &box = dialogs.ShownDialogs()[0];
  EXPECT_FALSE(box.unexpected);
  EXPECT_EQ(QMessageBox::Warning, box.icon);
  EXPECT_EQ(Qt::PlainText, box.textFormat); // it names files
  for (const std::string &fragment : {std::string(c.problem), file, aside[0]})
    EXPECT_TRUE(box.text.contains(QString::fromStdString(fragment))) << fragment << "\n" << box.text.toStdString();
  const std::vector<std::string> records = log.Texts(1);
  EXPECT_EQ(1, std::count_if(records.begin(), records.end(), [&](const std::string &text) {
              return text.find(aside[0]) != std::string::npos && text.find(file) != std::string::npos;
            }));

  // the view stores its settings in a new file, and the next view reads them without a word
  form->m_FrameRate3d->setValue(9);
  DestroyView();
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
  if (c.place == Place::LinkedFile)
  {
    EXPECT_EQ(original, ReadFile(target));
  }
  MakeView();
  EXPECT_EQ((Shown{true, true, true, true, 50, 20, 9}), Controls());
  EXPECT_EQ(1u, SetAside().size());
  EXPECT_EQ(1u, BoxesShown(dialogs)) << "told once";
}

INSTANTIATE_TEST_SUITE_P(Table, UltrasoundSupportHostileSettings, ::testing::ValuesIn(HostileCases()), CaseName);

TEST_F(UltrasoundSupportSettings, ReadableOnesAreReadAndTheFileIsLeftAlone)
{
  struct Readable
  {
    const char *name;
    std::string stored; // after kOthers; empty: no file at all
    Shown shown;
  };
  const std::vector<Readable> cases = {
    {"NoFile", "", kDefaults},
    {"AnEmptyGroup", kGroup, kDefaults},
    {"AsQtWritesThem",
     std::string(kGroup) + "DisplayImage=false\nRunImageTimer=true\nUpdate2DView=false\nUpdate3DView=true\n"
                           "UpdateRatePipeline=123\nUpdateRate2d=7\nUpdateRate3d=9\n",
     {false, true, false, true, 123, 7, 9}},
    // an integer beyond the box's range is an integer: the box keeps it within its own
    {"BeyondTheBoxes",
     std::string(kGroup) + "UpdateRatePipeline=100000\nUpdateRate3d=-4\n",
     {true, true, true, true, 500, 20, 1}},
  };
  vexa::test::DialogDriver dialogs;
  for (const Readable &c : cases)
  {
    SCOPED_TRACE(c.name);
    UseApplication(std::string("Readable") + c.name);
    const std::string original = kOthers + c.stored;
    if (!c.stored.empty())
      WriteBytes(file, original);
    MakeView();
    EXPECT_EQ(c.shown, Controls());
    EXPECT_EQ(c.stored.empty() ? "" : original, ReadFile(file));
    EXPECT_TRUE(SetAside().empty());
    EXPECT_EQ(0u, BoxesShown(dialogs));
    DestroyView();
  }
}

TEST_F(UltrasoundSupportSettings, AFileQtWroteIsReadAndKeptWithItsOtherGroups)
{
  UseApplication("WrittenByQt");
  {
    QSettings qt(QString::fromStdString(file), QSettings::NativeFormat);
    const std::vector<std::pair<const char *, QVariant>> others = {
      {"other/text", "plain"},
      {"other/comma", "a, b"},
      {"other/at", "@at"},
      {"other/twoAts", "@@twice"},
      {"other/padded", " padded "},
      {"other/path", "C:\\dir\\file"},
      {"other/quote", "say \"so\""},
      {"other/lines", "one\ntwo"},
      {"other/semicolon", "a;b"},
      {"other/equals", "a=b"},
      {"other/empty", QString()},
      {"other/number", 42},
      {"other/negative", -7},
      {"other/real", 2.5},
      {"other/flag", true},
      {"other/texts", QStringList{"@x", "y, z", "", "w"}},
      {"other/numbers", QVariantList{1, 2}},
      {"Key With Space/sub key", 1},
      {"top", "level"},
    };
    for (const auto &[key, value] : others)
      qt.setValue(key, value);
    qt.beginGroup("org.vexa.views.ultrasoundsupport");
    qt.setValue("DisplayImage", false);
    qt.setValue("RunImageTimer", true);
    qt.setValue("Update2DView", false);
    qt.setValue("Update3DView", true);
    qt.setValue("UpdateRatePipeline", 123);
    qt.setValue("UpdateRate2d", 7);
    qt.setValue("UpdateRate3d", 9);
    qt.endGroup();
  }
  const std::string written = ReadFile(file);
  vexa::test::DialogDriver dialogs;
  MakeView();
  EXPECT_EQ((Shown{false, true, false, true, 123, 7, 9}), Controls());
  EXPECT_EQ(written, ReadFile(file));

  form->m_FrameRate2d->setValue(8);
  DestroyView();
  EXPECT_TRUE(SetAside().empty());
  EXPECT_EQ(0u, BoxesShown(dialogs));
  const QSettings after(QString::fromStdString(file), QSettings::NativeFormat);
  EXPECT_EQ(8, after.value("org.vexa.views.ultrasoundsupport/UpdateRate2d").toInt());
  EXPECT_EQ("@@twice", after.value("other/twoAts").toString().toStdString());
  EXPECT_EQ((QStringList{"@x", "y, z", "", "w"}), after.value("other/texts").toStringList());
  EXPECT_EQ("level", after.value("top").toString().toStdString());
}

TEST_F(UltrasoundSupportSettings, AQSettingsThatReadTheFileBeforeSeesThatItWasSetAside)
{
  UseApplication("ReadBefore");
  WriteBytes(file, kOthers + kGroup + "UpdateRatePipeline=" + kPolygon + "\n");
  // Qt keeps the file's sections in a cache of the process, unparsed until a key of them is read
  QSettings before;
  ASSERT_EQ(QString::fromStdString(file), before.fileName());
  EXPECT_EQ(1, before.value("other/keep").toInt());

  vexa::test::DialogDriver dialogs;
  dialogs.AnswerMessageBox(QMessageBox::Ok);
  MakeView();
  EXPECT_EQ(kDefaults, Controls());
  EXPECT_EQ(1u, BoxesShown(dialogs));
  // the view stores its settings (Qt parses what it holds of the file first)
  form->m_FrameRate2d->setValue(13);
  DestroyView();

  QSettings after;
  for (QSettings *settings : {&before, &after})
  {
    settings->sync();
    EXPECT_EQ(13, settings->value("org.vexa.views.ultrasoundsupport/UpdateRate2d").toInt());
    EXPECT_EQ(QVariant("50"), settings->value("org.vexa.views.ultrasoundsupport/UpdateRatePipeline"));
    EXPECT_FALSE(settings->contains("other/keep")) << "set aside with the file";
  }
}

TEST_F(UltrasoundSupportSettings, AFileThatTurnsUnreadableWhileTheViewIsOpenIsSetAsideBeforeItIsWritten)
{
  UseApplication("TurnsUnreadable");
  WriteBytes(file, kOthers + kGroup + "UpdateRate2d=11\n");
  vexa::test::DialogDriver dialogs;
  MakeView();
  EXPECT_EQ(11, Controls().rate2d);
  EXPECT_EQ(0u, BoxesShown(dialogs));

  const std::string hostile = kOthers + "[elsewhere]\nshape=" + kPolygon + "\n";
  WriteBytes(file, hostile);
  form->m_FrameRate2d->setValue(12);
  dialogs.AnswerMessageBox(QMessageBox::Ok);
  vorlen::CapturingSink log;
  DestroyView();

  const std::vector<std::string> aside = SetAside();
  ASSERT_EQ(1u, aside.size());
  EXPECT_EQ(hostile, ReadFile(aside[0]));
  const QSettings stored(QString::fromStdString(file), QSettings::NativeFormat);
  EXPECT_EQ(QStringList({"org.vexa.views.ultrasoundsupport"}), stored.childGroups());
  EXPECT_EQ(12, stored.value("org.vexa.views.ultrasoundsupport/UpdateRate2d").toInt());
  ASSERT_EQ(1u, BoxesShown(dialogs));
  const QString text = dialogs.ShownDialogs()[0].text;
  for (const std::string &fragment : {std::string("line 6 holds a serialised value"), file, aside[0]})
    EXPECT_TRUE(text.contains(QString::fromStdString(fragment))) << fragment << "\n" << text.toStdString();
  EXPECT_TRUE(log.Contains(file + " was set aside as " + aside[0], 1));
}

TEST_F(UltrasoundSupportSettings, AFileThatCannotBeSetAsideIsNeitherReadNorWrittenAndToldOnce)
{
  UseApplication("CannotBeSetAside");
  const std::string original = kOthers + kGroup + "UpdateRate2d=7\nUpdateRatePipeline=" + kHugeList + "\n";
  WriteBytes(file, original);
  // QSettings' lock file cannot be taken where a folder stands
  std::filesystem::create_directory(file + ".lock");
  vexa::test::DialogDriver dialogs;
  dialogs.AnswerMessageBox(QMessageBox::Ok);
  vorlen::CapturingSink log;
  std::vector<Shown> shown;
  std::vector<std::size_t> boxes;
  for (int build = 0; build < 2; ++build)
  {
    MakeView();
    shown.push_back(Controls());
    boxes.push_back(BoxesShown(dialogs));
    form->m_FrameRate3d->setValue(9);
    DestroyView();
  }
  for (const Shown &s : shown)
    EXPECT_EQ(kDefaults, s);
  EXPECT_EQ(original, ReadFile(file));
  EXPECT_TRUE(SetAside().empty());
  EXPECT_EQ((std::vector<std::size_t>{1, 1}), boxes) << "told once";
  ASSERT_EQ(1u, dialogs.ShownDialogs().size());
  const QString text = dialogs.ShownDialogs()[0].text;
  EXPECT_TRUE(text.contains(QString::fromStdString(file) + " could not be set aside")) << text.toStdString();
  EXPECT_TRUE(text.contains(QString::fromStdString(file) + ".lock")) << text.toStdString();
  EXPECT_TRUE(text.contains("does not store them")) << text.toStdString();
  EXPECT_TRUE(log.Contains(file + " could not be set aside", 2));
  EXPECT_TRUE(log.Contains("were not stored in " + file, 2));
}

// White space beside a section name, a key or a line is trimmed by Qt's
// reader with a set of its own for each: the guard must find the view's group
// and keys exactly where Qt does, or a key Qt reads passes unchecked.
TEST(SettingsFileGuard, FindsTheGroupAndItsKeysWhereQtsReaderDoes)
{
  struct Case
  {
    std::string name;
    std::string stored;
    bool readUnderTheGroup; // what Qt's reader does with it
  };
  const std::string bad = "UpdateRatePipeline=fast\n";
  std::vector<Case> cases;
  const std::vector<std::pair<const char *, std::string>> spaces = {
    {"Space", " "}, {"Tab", "\t"}, {"VerticalTab", "\v"}, {"FormFeed", "\f"}, {"Return", "\r"}, {"NewLine", "\n"}};
  for (const auto &[name, space] : spaces)
  {
    const std::string kind = name;
    cases.push_back({kind + "AfterTheSectionName", "[org.vexa.views.ultrasoundsupport" + space + "]\n" + bad, true});
    // a line break before the name ends the line: the section "[" has no name, the group's none
    const bool breaksTheLine = space == "\r" || space == "\n";
    cases.push_back(
      {kind + "BeforeTheSectionName", "[" + space + "org.vexa.views.ultrasoundsupport]\n" + bad, !breaksTheLine});
    cases.push_back(
      {kind + "AfterTheKey", "[org.vexa.views.ultrasoundsupport]\nUpdateRatePipeline" + space + "=fast\n", true});
    cases.push_back({kind + "BeforeTheKey", "[org.vexa.views.ultrasoundsupport]\n" + space + bad, true});
  }
  // \v and \f do not start a line: what follows is no section, and its key lands in [General]
  cases.push_back({"VerticalTabBeforeTheSection", "\v[org.vexa.views.ultrasoundsupport]\n" + bad, false});
  cases.push_back({"FormFeedBeforeTheSection", "\f[org.vexa.views.ultrasoundsupport]\n" + bad, false});
  cases.push_back({"FormFeedInsideTheName", "[org.vexa.views\f.ultrasoundsupport]\n" + bad, false});

  const vexa::SettingsFileGuard guard("/nonexistent", "org.vexa.views.ultrasoundsupport",
                                      {{"UpdateRatePipeline", vexa::SettingsFileGuard::Type::Int}});
  vexa::test::TemporaryFolder folder;
  int n = 0;
  for (const Case &c : cases)
  {
    const std::string stored = "[other]\nkeep=1\n" + c.stored;
    SCOPED_TRACE(c.name);
    // a file of its own: Qt keeps what it read of a file for the process
    const std::string file = folder.File("case" + std::to_string(++n) + ".ini");
    WriteBytes(file, stored);
    const QSettings qt(QString::fromStdString(file), QSettings::IniFormat);
    QStringList underTheGroup;
    for (const QString &key : qt.allKeys())
      if (key.startsWith("org.vexa.views.ultrasoundsupport/"))
        underTheGroup << key;
    EXPECT_EQ(c.readUnderTheGroup, !underTheGroup.isEmpty()) << underTheGroup.join(", ").toStdString();
    const QString problem = guard.Problem(QByteArray::fromStdString(stored));
    EXPECT_EQ(!underTheGroup.isEmpty(), !problem.isEmpty()) << problem.toStdString();
  }
}
