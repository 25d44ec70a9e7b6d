// What the remote repair says to the repair agent on the user's remote machine: the request
// built from the product's game description, the agent's address from CoreLink's connect
// answer, and the enciphered text both ways (AES-128-CBC, key and vector the MD5 of the
// deployment's repair key, as Base64).
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>
#include <string>

// The compact request {"content":{...},"type":"gameData_pc"} of a product-info reply; nothing
// when the reply is no JSON object with a "data" object (the reason in `error`): a request
// without its game would have the agent kill the game and start nothing.
std::optional<QByteArray> repairRequestFromProductInfo(const QByteArray& reply, QString* error = nullptr);

// "ws://ip:port" of the agent named by the first "ser_data" entry of RepairServer's answer;
// empty when the answer names none, or names an address that is not an IPv4 literal or a port
// outside 1-65535.
QUrl repairAgentUrl(const QByteArray& answer);

// The form body of the product-info request.
QByteArray productInfoForm(const QString& productCode);

// The request as the agent reads it; empty when no cipher could be made.
QString encipherForAgent(const QByteArray& plain, const std::string& key);

// An agent's answer: its plain text, or which step failed.
struct AgentAnswer {
    enum Outcome { Plain, NothingDecoded, BadCipher } outcome = Plain;
    QByteArray text;
};
AgentAnswer decipherFromAgent(const QString& message, const std::string& key);
