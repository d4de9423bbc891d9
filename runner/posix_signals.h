// Turns SIGINT and SIGTERM into a Qt signal on the app thread (through a self-pipe, since
// almost nothing may run inside a signal handler).
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace orvan {

class TerminationSignals : public QObject {
  Q_OBJECT
 public:
  explicit TerminationSignals(QObject* parent = nullptr);
  ~TerminationSignals() override;

 signals:
  void terminationRequested(int signal);

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace orvan
