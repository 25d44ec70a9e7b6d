// The product of the session the home page asked for, as the floating panel shows it: its
// code, name and icon, the service images of the page, and the bitrate mode the panel's
// quality buttons chose. The home page's bridge writes it on the GUI thread, the connection
// job reads it on its own thread and the panel shows it, so every field is read and written
// under one lock.
#pragma once

#include <QImage>
#include <QMap>
#include <QPair>
#include <QString>
#include <mutex>
#include <set>
#include <string>

class SessionProduct {
  public:
    struct Product {
        QString iconUrl;
        QString name;
        std::string code;
    };
    // Service key -> (name, image address).
    using ServiceTable = QMap<QString, QPair<QString, QString>>;
    // What a connection needs of the record, read at one moment.
    struct ConnectInputs {
        std::string code;
        int bitrateMode = 0;
    };

    // The side of the product's picture on the return card, at which its icon is kept.
    static constexpr int kIconSide = 72;

    // The process-wide record, made on first use.
    static SessionProduct& instance();

    void setProduct(const QString& iconUrl, const QString& name, const std::string& code);
    Product product() const;
    // The product's picture, already at kIconSide square.
    void setIcon(const QImage& icon);
    QImage icon() const;
    void setServiceTable(const ServiceTable& table);
    ServiceTable serviceTable() const;
    void setBitrateMode(int mode);
    int bitrateMode() const;
    ConnectInputs connectInputs() const;

    // Adds the codes of the products CoreLink says are in use to `inUse`; adds nothing when the
    // query fails or the service says none are. Waits on the network: never on the GUI thread.
    static void queryProductsInUse(std::set<std::string>& inUse);

    void resetForTesting();

  private:
    mutable std::mutex lock_;
    Product product_;
    QImage icon_;
    ServiceTable services_;
    int bitrateMode_ = 0;
};
