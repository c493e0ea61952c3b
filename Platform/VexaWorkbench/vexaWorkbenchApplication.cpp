/*
 * Turns the command line into WorkbenchOptions and runs the workbench from them. WorkbenchMain
 * sets up the log ring and output window before the QApplication exists, parses the arguments and
 * hands the options to RunWorkbench. RunWorkbench starts the registry's modules, builds the window
 * through SetUpWorkbench, arms one timer per screenshot and an optional quit timer, then runs the
 * event loop. Shutdown runs in a fixed order: views, device and plug-ins inside the window's
 * scope, then the modules. The exit code is shared by reference between the screenshot timers and
 * the checks after the loop.
 */
#include "vexaWorkbenchApplication.h"

#include "QvexaWorkbenchWindow.h"
#include "vexaWorkbenchLogModel.h"
#include "vexaWorkbenchUltrasoundDevice.h"

#include <usModuleRegistry.h>
#include <vexaQtCallbackBackend.h>
#include <vexaWheelFocusFilter.h>

#include <vexaLog.h>
#include <vexaLogOutputWindow.h>

#include <QApplication>
#include <QDir>
#include <QTimer>

#include <cstdio>
#include <exception>

namespace
{
  // Takes only a whole, non-negative number; *ms is written only on success.
  bool ReadTime(const QString &text, int *ms)
  {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < 0)
      return false;
    *ms = value;
    return true;
  }
}

namespace vexa
{
  QString WorkbenchOptions::Usage()
  {
    return "Usage: VexaWorkbench [--plugins DIR] [--open-view ID]... [--load FILE]...\n"
           "                     [--us-device CONFIG.xml] [--screenshot PNG [--after MS]]... [--quit-after MS]\n";
  }

  bool WorkbenchOptions::Parse(const QStringList &arguments, QString *error, bool *help)
  {
    *help = false;
    // Starts at 1 because arguments[0] is the program's name; each option but help consumes the
    // next argument as its value.
    for (int i = 1; i < arguments.size(); ++i)
    {
      const QString &option = arguments[i];
      if (option == "-h" || option == "--help")
      {
        *help = true;
        // Help wins at once: whatever follows, even an unknown option, is not read.
        return true;
      }
      const bool takesValue = option == "--plugins" || option == "--open-view" || option == "--load" ||
                              option == "--screenshot" || option == "--after" || option == "--quit-after" ||
                              option == "--us-device";
      if (!takesValue)
      {
        *error = "unknown option " + option;
        return false;
      }
      // A value-taking option as the last argument, e.g. "VexaWorkbench --load", fails here
      // instead of reading past the end.
      if (i + 1 >= arguments.size())
      {
        *error = option + " needs a value";
        return false;
      }
      const QString value = arguments[++i];
      if (option == "--plugins")
        pluginFolder = value;
      else if (option == "--open-view")
        views << value;
      else if (option == "--load")
        files << value;
      else if (option == "--screenshot")
        screenshots << Screenshot{value, 1000};
      else if (option == "--us-device")
        usDevice = value;
      else if (option == "--after")
      {
        if (screenshots.isEmpty())
        {
          *error = "--after belongs to --screenshot";
          return false;
        }
        // --after edits the latest screenshot only: "--screenshot a.png --after 500 --screenshot
        // b.png" gives a.png 500 ms and b.png the default 1000 ms; a second --after overrides the
        // first.
        if (!ReadTime(value, &screenshots.last().afterMs))
        {
          *error = "--after needs a number of milliseconds, got " + value;
          return false;
        }
      }
      else if (option == "--quit-after" && !ReadTime(value, &quitAfterMs))
      {
        *error = "--quit-after needs a number of milliseconds, got " + value;
        // Reached only for a bad --quit-after value; a good one was already stored by ReadTime
        // inside the condition.
        return false;
      }
    }
    // Single-value options given twice, such as --plugins or --us-device, keep the last value.
    return true;
  }

  USDevice::Pointer SetUpWorkbench(QvexaWorkbenchWindow &window, const WorkbenchOptions &options)
  {
    // The default folder is taken relative to the executable's folder, not the working directory:
    // a program in /opt/vexa/bin looks in /opt/vexa/plugins.
    const QString folder = options.pluginFolder.isEmpty()
                             ? QDir(QCoreApplication::applicationDirPath() + "/../plugins").absolutePath()
                             : options.pluginFolder;
    window.LoadPlugins(folder);
    window.LoadFiles(options.files);
    USDevice::Pointer device;
    if (!options.usDevice.isEmpty())
    {
      QString error;
      device = StartUltrasoundDevice(options.usDevice, &error);
      // A device that fails does not stop the start-up; the views still open.
      if (!device)
        window.ReportError("The ultrasound device did not start: " + error, true);
    }
    // Views open last, so they find the plug-ins, files and device already in place.
    for (const QString &id : options.views)
      window.OpenView(id);
    return device;
  }

  int RunWorkbench(const WorkbenchOptions &options)
  {
    // Declared before the window's scope, so it outlives the window and the modules stopped below.
    QtCallbackBackend backend;
    us::ModuleRegistry::StartAll();
    int exitCode = 0;
    {
      // The inner scope destroys the window before the registry's modules are stopped.
      QvexaWorkbenchWindow window;
      USDevice::Pointer device = SetUpWorkbench(window, options);
      window.show();

      for (const WorkbenchOptions::Screenshot &screenshot : options.screenshots)
        QTimer::singleShot(screenshot.afterMs, &window, [&window, path = screenshot.path, &exitCode] {
          if (!window.SaveScreenshot(path))
            exitCode = 1;
        });
      // With the default -1 no quit timer is armed and only closing the last window ends the loop.
      if (options.quitAfterMs >= 0)
        QTimer::singleShot(options.quitAfterMs, &window, [] { QCoreApplication::quit(); });
      // the last window closed ends the loop; a later screenshot than quit time is simply not taken
      const int loop = QApplication::exec();
      // A non-zero code from the event loop takes precedence over a screenshot failure.
      if (loop != 0)
        exitCode = loop;
      // A screenshot due after the quit time was never taken, so it fails the run: --quit-after
      // 500 with a default 1000 ms screenshot gives 1.
      for (const WorkbenchOptions::Screenshot &screenshot : options.screenshots)
        if (options.quitAfterMs >= 0 && options.quitAfterMs < screenshot.afterMs)
        {
          VEXA_ERROR << "The workbench quit before the screenshot " << screenshot.path.toStdString() << " was due.";
          exitCode = 1;
        }
      // The device is stopped after the views that use it and before the plug-ins.
      window.CloseAllViews();
      StopUltrasoundDevice(device);
      window.StopPlugins();
    }
    us::ModuleRegistry::StopAll();
    return exitCode;
  }

  int WorkbenchMain(int argc, char **argv)
  {
    try
    {
      // first of all: what is logged from here on reaches the Log
      WorkbenchLogModel::ProcessRing();
      vexa::LogOutputWindow::Install();
      // Made after the log setup, so Qt's own start-up messages already reach the Log.
      QApplication application(argc, argv);
      vexa::InstallWheelFocusFilter(&application);
      QCoreApplication::setOrganizationName("Vexa");
      QCoreApplication::setApplicationName("VexaWorkbench");
      WorkbenchOptions options;
      QString error;
      bool help = false;
      if (!options.Parse(QCoreApplication::arguments(), &error, &help))
      {
        std::fprintf(stderr, "VexaWorkbench: %s\n%s", qPrintable(error), qPrintable(WorkbenchOptions::Usage()));
        // 2 marks bad options, apart from 1 for a failure while running.
        return 2;
      }
      if (help)
      {
        std::printf("%s", qPrintable(WorkbenchOptions::Usage()));
        return 0;
      }
      // An exception escaping option parsing or RunWorkbench is reported on stderr and gives 1.
      return RunWorkbench(options);
    }
    catch (const std::exception &e)
    {
      std::fprintf(stderr, "VexaWorkbench: %s\n", e.what());
    }
    catch (...)
    {
      std::fprintf(stderr, "VexaWorkbench: unexpected error\n");
    }
    return 1;
  }
}
