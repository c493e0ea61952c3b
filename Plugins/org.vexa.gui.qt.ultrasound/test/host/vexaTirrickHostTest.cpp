// The plug-in as the workbench finds it: its shared object loaded with the
// host's plug-in loader, its metadata, instance, manifest and resources, and
// the view the workbench opens from it. This program does not link the
// plug-in's objects: what it sees comes from the loaded plug-in only.

#include <QvexaWorkbenchWindow.h>
#include <vexaWorkbenchPlugin.h>

#include <vexaTestDialogDriver.h>
#include <vexaTestQtApplication.h>

#include <QCoreApplication>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QSpinBox>
#include <QJsonObject>
#include <QPluginLoader>
#include <QResource>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace
{
  const QString kRoot = ":/org.vexa.gui.qt.ultrasound/";

  const auto Read = &vexa::test::ReadQtFile;
}

TEST(TirrickPlugin, TheHostLoadsItsSharedObjectWithMetadataManifestAndResources)
{
  vexa::test::QtApplication::Instance();
  // Before Load no resource under the plug-in's root is registered, so everything read from kRoot
  // later in this test comes from the loaded shared object.
  ASSERT_FALSE(QFile::exists(kRoot + "plugin.xml"));

  vexa::WorkbenchPlugin plugin(org_vexa_gui_qt_ultrasound_PLUGIN);
  QString error;
  // Load fills error on failure, and the assertion prints it.
  ASSERT_TRUE(plugin.Load(&error)) << error.toStdString();

  const QJsonObject meta = plugin.GetMetaData();
  EXPECT_EQ("Tirrick", meta.value("IID").toString().toStdString());
  EXPECT_EQ("Tirrick_Activator", meta.value("className").toString().toStdString());
  // no metadata of its own (Qt's moc leaves an empty "MetaData" object out; readers get an empty one)
  EXPECT_TRUE(meta.value("MetaData").toObject().isEmpty());

  // one instance, an activator
  QPluginLoader loader(org_vexa_gui_qt_ultrasound_PLUGIN);
  // Two requests to the same file, one through the host's wrapper and one through a separate
  // QPluginLoader, give one object, because Qt keeps a single root instance per loaded library.
  EXPECT_EQ(plugin.GetInstance(), loader.instance());
  EXPECT_EQ(plugin.GetInstance(), loader.instance());
  ASSERT_NE(nullptr, plugin.GetActivator());
  // The instance answers qt_metacast for the activator interface id, the unqualified activator
  // class and the namespaced Tirrick_Activator.
  EXPECT_NE(nullptr, plugin.GetInstance()->qt_metacast("org.commontk.pluginfw.pluginactivator"));
  EXPECT_NE(nullptr, plugin.GetInstance()->qt_metacast("ctkPluginActivator"));
  EXPECT_NE(nullptr, plugin.GetInstance()->qt_metacast("vexa::Tirrick_Activator"));

  // The resource root is kRoot without its trailing slash, ":/org.vexa.gui.qt.ultrasound".
  EXPECT_EQ(kRoot.chopped(1), plugin.GetResourceRoot());
  // Every manifest header ends in CRLF, and an empty CRLF line closes the manifest.
  EXPECT_EQ(QByteArray("Plugin-SymbolicName: org.vexa.gui.qt.ultrasound\r\n"
                       "Plugin-Name: Ultrasound\r\n"
                       "Require-Plugin: org.vexa.gui.qt.common\r\n"
                       "Plugin-Vendor: Vexa\r\n"
                       "Plugin-Version: 0.1\r\n"
                       "\r\n"),
            plugin.GetManifestBytes());

  ASSERT_EQ(1, plugin.GetViews().size());
  const vexa::ViewDeclaration view = plugin.GetViews().first();
  EXPECT_EQ("org.vexa.views.ultrasoundsupport", view.id.toStdString());
  EXPECT_EQ("Ultrasound Support", view.name.toStdString());
  EXPECT_EQ("IGT", view.category.toStdString());
  EXPECT_EQ("QvexaUltrasoundSupport", view.className.toStdString());
  EXPECT_EQ("resources/icon_ultrasound.svg", view.icon.toStdString());
  EXPECT_TRUE(plugin.GetPluginXml().startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));

  // the help collection is an SQLite database; only the icon is stored compressed
  EXPECT_TRUE(Read(kRoot + "resources/Tirrick.qch").startsWith(QByteArray("SQLite format 3\0", 16)));
  const QByteArray icon = Read(kRoot + "resources/icon_ultrasound.svg");
  QXmlStreamReader svg(icon);
  // Skips the XML declaration and any comments until the first start element, which must be <svg>.
  while (!svg.atEnd() && !svg.isStartElement())
    svg.readNext();
  EXPECT_EQ("svg", svg.name().toString().toStdString());
  // Only the icon is zlib-compressed in the resources; the manifest, plugin.xml and the help
  // collection are stored as they are.
  EXPECT_EQ(QResource::ZlibCompression, QResource(kRoot + "resources/icon_ultrasound.svg").compressionAlgorithm());
  for (const char *plain : {"META-INF/MANIFEST.MF", "plugin.xml", "resources/Tirrick.qch"})
    EXPECT_EQ(QResource::NoCompression, QResource(kRoot + plain).compressionAlgorithm()) << plain;
}

TEST(TirrickPlugin, TheResourcesAreWrittenInFormatTwoAsTwoBlobs)
{
  // Each blob names a generated source file that Read loads from disk; each must be non-empty and
  // declare version 2.
  for (const char *blob : {org_vexa_gui_qt_ultrasound_MANIFEST_BLOB, org_vexa_gui_qt_ultrasound_RESOURCES_BLOB})
  {
    const QByteArray source = Read(blob);
    ASSERT_FALSE(source.isEmpty()) << blob;
    EXPECT_TRUE(source.contains("int version = 2;")) << blob;
  }
  // The manifest blob holds the manifest but not plugin.xml, so the two blobs carry separate
  // parts.
  EXPECT_TRUE(Read(org_vexa_gui_qt_ultrasound_MANIFEST_BLOB).contains("MANIFEST"));
  EXPECT_FALSE(Read(org_vexa_gui_qt_ultrasound_MANIFEST_BLOB).contains("plugin.xml"));
}

TEST(TirrickPlugin, TheWorkbenchStartsItAndOpensTheView)
{
  vexa::test::QtApplication::Instance();
  {
    // The inner scope destroys the window, and with it the plug-in's view, before the test
    // returns.
    QvexaWorkbenchWindow window;
    ASSERT_TRUE(window.LoadPlugin(org_vexa_gui_qt_ultrasound_PLUGIN))
      << window.GetReportedErrors().join("\n").toStdString();
    QvexaAbstractView *view = window.OpenView("org.vexa.views.ultrasoundsupport");
    ASSERT_NE(nullptr, view) << window.GetReportedErrors().join("\n").toStdString();
    EXPECT_STREQ("QvexaUltrasoundSupport", view->metaObject()->className());
    EXPECT_EQ("Ultrasound Support",
              window.GetViewDock("org.vexa.views.ultrasoundsupport")->windowTitle().toStdString());
    // Closing the views may itself report errors, so the error list is checked only after
    // CloseAllViews.
    window.CloseAllViews();
    EXPECT_TRUE(window.GetReportedErrors().isEmpty()) << window.GetReportedErrors().join("\n").toStdString();
  }
}

TEST(TirrickPlugin, TheViewOpensOverStoredSettingsThatQtCannotReadAndSaysWhereTheyWent)
{
  vexa::test::QtApplication::Instance();
  QCoreApplication::setOrganizationName("VexaHostTests");
  QCoreApplication::setApplicationName("UnreadableSettings");
  // The organization and application names select the settings file,
  // SettingsFolder()/VexaHostTests/UnreadableSettings.conf, which the view reads under its own
  // group.
  const QString folder = vexa::test::QtApplication::SettingsFolder() + "/VexaHostTests";
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString file = folder + "/UnreadableSettings.conf";
  // a serialised list claiming 2^31 - 1 entries: std::bad_alloc in Qt's reader
  const QByteArray stored = "[other]\nkeep=1\n[org.vexa.views.ultrasoundsupport]\n"
                            "UpdateRatePipeline=@Variant(\\0\\0\\0\\t\\x7f\\xff\\xff\\xff)\n";
  {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // The QFile closes at the end of this block, so every byte is on disk before the window reads
    // the file.
    out.write(stored);
  }
  vexa::test::DialogDriver dialogs;
  // Queues an Ok answer for the warning box the view is expected to show about the set-aside file.
  dialogs.AnswerMessageBox(QMessageBox::Ok);
  {
    QvexaWorkbenchWindow window;
    ASSERT_TRUE(window.LoadPlugin(org_vexa_gui_qt_ultrasound_PLUGIN))
      << window.GetReportedErrors().join("\n").toStdString();
    QvexaAbstractView *view = window.OpenView("org.vexa.views.ultrasoundsupport");
    ASSERT_NE(nullptr, view) << window.GetReportedErrors().join("\n").toStdString();
    const auto *rate =
      vexa::test::NamedChild<QSpinBox>(window.GetViewDock("org.vexa.views.ultrasoundsupport"), "m_FrameRatePipeline");
    ASSERT_NE(nullptr, rate);
    // The spin box shows its default of 50 because the stored value was never read.
    EXPECT_EQ(50, rate->value());
    // The box may appear only after OpenView returns, so events are processed until the driver has
    // recorded it.
    ASSERT_TRUE(vexa::test::QtApplication::ProcessEventsUntil([&] { return !dialogs.ShownDialogs().empty(); }));
    const QString text = dialogs.ShownDialogs()[0].text;
    // The file is renamed beside itself as UnreadableSettings.conf.unreadable- plus a suffix, and
    // exactly one such entry must exist.
    const QStringList aside = QDir(folder).entryList({"UnreadableSettings.conf.unreadable-*"});
    ASSERT_EQ(1, aside.size());
    // The message names both the original path and the full path it was moved to.
    EXPECT_TRUE(text.contains(file + " was set aside as " + folder + "/" + aside[0])) << text.toStdString();
    // The set-aside file keeps the original bytes unchanged, and nothing remains at the old path.
    EXPECT_EQ(stored, Read(folder + "/" + aside[0]));
    EXPECT_FALSE(QFileInfo::exists(file));
    window.CloseAllViews();
    EXPECT_TRUE(window.GetReportedErrors().isEmpty()) << window.GetReportedErrors().join("\n").toStdString();
  }
  // Destroying the window, which stores the view's settings, opens no second box.
  EXPECT_EQ(1u, dialogs.ShownDialogs().size());
  // the view stored its settings in a new file when it went
  EXPECT_TRUE(Read(file).startsWith("[org.vexa.views.ultrasoundsupport]\n"));
}
