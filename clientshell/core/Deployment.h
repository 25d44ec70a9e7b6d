// The front end's deployment values, read from the same JSON file as CoreLink's
// (docs/deployment.md): $OV_DEPLOYMENT, else "deployment.json" beside the program.
#pragma once

#include <QString>
#include <map>
#include <string>

struct Deployment {
    // Passed to InitCoreLink and sent with the analytics start record.
    std::string appKey = "7e4b19d0c3f2a856b7d1e09c4a3f6b28";
    std::string partnerCode = "3346183777";
    // Key text of the decoder library's channel blob.
    std::string channelKey = "QmeLt8";
    // Key of the saved-password cipher.
    std::string passwordKey = "MWKPLTAQ";
    // The service's web front page the home page shows ("https://host[:port]"); empty: the
    // home page stays blank.
    QString frontPage;
    // The update server the version check asks; no host: no check.
    std::string updateHost;
    int updatePort = 30234;
    // The update server's socket time-outs and its limit for each part of the reply.
    int updateSocketMs = 5000;
    int updateReplyMs = 10000;
    // The Ed25519 public key (Base64 of its 32 bytes) an updater's detached signature must
    // verify against before it is started or installed; none: no updater is trusted.
    std::string updateKey;
    // Where the updater lives; empty: the folder above the program's.
    std::string updaterFolder;
    // How long the quit lets the analytics writer send what is queued.
    int analyticsDrainMs = 2000;
    // The customer-service chat page the settings menu opens; the user's phone goes in its query.
    std::string customerServiceUrl = "https://kefu.example.net/chat";
    // The WeChat and QQ sign-in: application ids and secrets, the open platforms' page and API
    // bases, and the service's web bases their pages send the browser back to. None is built
    // in: without them that sign-in ends in "登录失败".
    std::string wechatAppId;
    std::string wechatSecret;
    std::string wechatPageBase;
    std::string wechatApiBase;
    std::string qqAppId;
    std::string qqSecret;
    std::string qqBase;
    std::string callbackBase;
    std::string testCallbackBase;
    // Every picture the front end downloads (banners, avatars, QR codes, icons): how long its
    // download may take in all, its largest size, and the most pixels its header may claim.
    int iconDownloadMs = 10000;
    int iconMaxBytes = 2 * 1024 * 1024;
    int pictureMaxPixels = 2048 * 2048;
    // The CA bundle Qt's TLS peers are verified against (absolute); empty: the system's.
    QString caFile;
    // The remote repair: the key text the repair agent's requests are enciphered with, and the
    // catalogue host ("https://host[:port]") asked for the product's game description, whose
    // paths reach the agent's command line; no host: no repair is sent.
    std::string repairKey = "ZuHostWire4817Kp";
    QString catalogueHost;
    // The player's program file name, as the process list names it (compared without regard to
    // letter case): the floating ball's watch and the player's window look for it.
    std::string playerImage = "StreamPlayer";
    // Base addresses by name ("productionApi", ...), as the file lists them.
    std::map<std::string, std::string> hosts;

    // Where the file is looked for.
    static QString defaultPath();
    // The values of the file at `path`; a missing, unreadable or malformed file, or a missing
    // value, keeps the default and says so in the debug log.
    static Deployment load(const QString& path);
    // The file at defaultPath(), read on first use.
    static const Deployment& current();
};

// Makes the deployment CA (or the system's, without one) and Qt's secure protocols the default
// of every Qt TLS connection, with peer verification on.
void installTlsDefaults(const Deployment& deployment);
