#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace dbmaint::platform {

// A service of this computer that a database server runs as: a tsqlite
// instance (started and stopped through tsqlite-admin) or a systemd unit
// (where systemctl works here, e.g. mssql-server).
struct Service {
    enum class Kind { Tsqlite, Systemd };
    Kind kind = Kind::Systemd;
    QString displayName; // what the list shows
    QString id; // the instance's folder, or the unit's name
};

// The services: the tsqlite instances given (the folders the driver
// registration lists) first, then the systemd services when systemctl
// answers. Every program runs with its arguments as a list, never through a
// shell, and within a time limit.
QList<Service> listServices(const QStringList& tsqliteInstances);

// Whether the service runs now; throws Error when that cannot be told.
bool serviceRunning(const Service& service);

// Starts or stops the service and waits until it says so, at most
// `timeoutSeconds`; throws Error with what went wrong (the program's own
// message, or that the change did not come in time).
void setServiceRunning(const Service& service, bool running, int timeoutSeconds = 60);

// The tsqlite-admin program: TSQLITE_ADMIN when set, else on PATH, else
// beside the driver's library (../bin); "" when none is found.
QString tsqliteAdminProgram(const QString& driverLibrary);
void setTsqliteAdminProgram(const QString& program); // found once, by the form that lists services

} // namespace dbmaint::platform
