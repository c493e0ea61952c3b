/*
 * Keeps one QApplication per test program in a function-local holder, made lazily by Instance()
 * with the offscreen platform unless one is already set, QSettings redirected into a temporary
 * folder and native dialogs turned off. Teardown comes from a gtest global environment after the
 * last test, or from an atexit hook in programs that run no tests. A second call finds no
 * application and only resets an already empty folder. The other helpers run the event loop and
 * flush deferred deletions, deliver wheel events as spontaneous, and read files through QFile.
 */
#include "vexaTestQtApplication.h"

#include "vexaTestTemporaryFolder.h"

#include <vexaQtCallbackBackend.h>
#include <vexaWheelFocusFilter.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QSettings>
#include <QWheelEvent>
#include <QWidget>
#include <QtTest/qtestspontaneevent.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace vexa
{
  namespace test
  {
    namespace
    {
      struct Holder
      {
        std::unique_ptr<TemporaryFolder> folder;
        int argc = 1;
        char name[16] = "vexa-test";
        // QApplication keeps references to argc and argv, so they live in the static holder for as
        // long as the application does.
        char *argv[2] = {name, nullptr};
        std::unique_ptr<QApplication> application;
        // The backend is parented to the application and dies with it, so ReleaseApplication
        // clears this flag and a later application gets a fresh backend.
        bool callbackBackend = false; // a child of the application
      };

      Holder &TheHolder()
      {
        static Holder holder;
        return holder;
      }

      // The application goes while the rest of the program (Qt's own globals
      // included) still stands: after the last test, or, in a program that
      // runs no tests (a benchmark), at exit before those globals.
      void ReleaseApplication()
      {
        Holder &holder = TheHolder();
        if (holder.application)
        {
          // Objects queued with deleteLater are deleted here while the application still exists,
          // not during its destruction.
          QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
          holder.application.reset();
          holder.callbackBackend = false;
        }
        holder.folder.reset();
      }

      class Environment : public ::testing::Environment
      {
      public:
        void TearDown() override { ReleaseApplication(); }
      };

      // Registered during static initialisation; gtest takes ownership of the environment.
      const ::testing::Environment *const registered = ::testing::AddGlobalTestEnvironment(new Environment);
    }

    QApplication *QtApplication::Instance()
    {
      Holder &holder = TheHolder();
      if (!holder.application)
      {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        holder.folder.reset(new TemporaryFolder);
        const QString user = QString::fromStdString(holder.folder->File("user"));
        const QString system = QString::fromStdString(holder.folder->File("system"));
        // Both formats and both scopes are redirected, so no QSettings object can reach the user's
        // real settings.
        for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        {
          QSettings::setPath(format, QSettings::UserScope, user);
          QSettings::setPath(format, QSettings::SystemScope, system);
        }
        // Must be set before the QApplication is constructed.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        holder.application.reset(new QApplication(holder.argc, holder.argv));
        InstallWheelFocusFilter(holder.application.get());
        // registered after Qt made its globals, so it runs before they go
        static const bool atExit = std::atexit(&ReleaseApplication) == 0;
        (void)atExit;
      }
      return holder.application.get();
    }

    QApplication *QtApplication::WithGuiThreadCallback()
    {
      QApplication *application = Instance();
      Holder &holder = TheHolder();
      if (!holder.callbackBackend)
      {
        new QtCallbackBackend(application);
        holder.callbackBackend = true;
      }
      return application;
    }

    QString QtApplication::SettingsFolder()
    {
      Holder &holder = TheHolder();
      return holder.folder ? QString::fromStdString(holder.folder->File("user")) : QString();
    }

    bool QtApplication::ProcessEventsUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
    {
      QElapsedTimer timer;
      timer.start();
      while (!condition())
      {
        // On timeout the condition is asked once more, so a change made by the last processEvents
        // pass still counts as success.
        if (timer.elapsed() >= timeout.count())
          return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // processEvents alone leaves deleteLater objects in place at this loop level, so they are
        // flushed on each pass.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      }
      return true;
    }

    bool TurnWheel(QWidget *window, const QPoint &position, int notches)
    {
      QWidget *target = window->childAt(position);
      if (!target)
        target = window;
      // One notch is 120 units of angle delta; notches = -2 gives a vertical delta of -240, toward
      // the user.
      QWheelEvent event(target->mapFrom(window, position), window->mapToGlobal(position), QPoint(),
                        QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
      // A spontaneous event lets notify() apply wheel focus and pass the event up to parents.
      QSpontaneKeyEvent::setSpontaneous(&event);
      QCoreApplication::instance()->notify(target, &event);
      return event.isAccepted();
    }

    QByteArray ReadQtFile(const QString &path)
    {
      QFile file(path);
      return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void QtApplication::ProcessEventsFor(std::chrono::milliseconds time)
    {
      QElapsedTimer timer;
      timer.start();
      // do-while runs at least one pass even for a zero time.
      do
      {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      } while (timer.elapsed() < time.count());
    }
  }
}
