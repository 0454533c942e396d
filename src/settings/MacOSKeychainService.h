#pragma once

#include <QObject>

#include "core/Services.h"

namespace glimra {

// Secrets in the desktop's Secret Service, one item per account under one service name.
// Operations run one at a time and never block the main thread; there is no plaintext fallback.
class MacOSKeychainService : public QObject, public KeychainService
{
    Q_OBJECT

public:
    explicit MacOSKeychainService(QString serviceName = QStringLiteral("com.glimra.app"), QObject *parent = nullptr);

    QCoro::Task<> saveSecret(QString value, QString account) override;
    QCoro::Task<QString> readSecret(QString account) override;
    QCoro::Task<> deleteSecret(QString account) override;
    QCoro::Task<bool> hasSecret(QString account) override;

signals:
    void turnAdvanced();

private:
    class Turn;
    QCoro::Task<> waitForTurn(quint64 ticket);

    const QString m_serviceName;
    quint64 m_nextTicket = 0;
    quint64 m_serving = 0;
};

} // namespace glimra
