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
#include <QByteArray>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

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

    // What CoreLink said of the products in use: whether the service answered, the codes of
    // the products in use in its order (none when its status says none are), and its text.
    struct InUse {
        bool answered = false;
        std::vector<std::string> codes;
        QByteArray reply;
    };
    // Asks CoreLink which products are in use. An answer without the return card's product
    // ends the card ("logout_show_game"). Waits on the network: never on the GUI thread.
    static InUse askProductsInUse();
    // Adds the codes of the products in use to `inUse`; adds nothing when the query fails or the
    // service says none are. As askProductsInUse.
    static void queryProductsInUse(std::set<std::string>& inUse);

    // The return card is to show for the product `code`: false when the service's latest answer
    // listed it no longer in use (a card asked for by an older answer, such as the picture it
    // waited for, stays closed). GUI thread.
    bool openCard(const std::string& code);
    // The card has closed.
    void closeCard();

    void resetForTesting();

  private:
    mutable std::mutex lock_;
    Product product_;
    QImage icon_;
    ServiceTable services_;
    int bitrateMode_ = 0;
    // The service's latest list of the products in use, once it answered.
    std::optional<std::set<std::string>> inUse_;
    // The product the return card shows, empty while it is closed.
    std::string cardProduct_;

    // Keeps the service's latest list; true when it ends the open card.
    bool heardInUse(const std::vector<std::string>& codes);
};
