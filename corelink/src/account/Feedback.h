// The problem report with images and the two steps of the password reset by SMS code.
#pragma once

#include <string>
#include <vector>

#include "core/HttpClient.h"

namespace corelink {

struct FeedbackReport {
    int questionType = 0;
    std::string contact;
    std::string description;
    std::string friendAuth;
    std::vector<ImagePart> images;
};

int HttpReqClientQuestionAndFeedback(const FeedbackReport& report, std::string& reply);
int httpReqClientForgotPasswordGetKey(const std::string& mobile, const std::string& code, std::string& reply);
int httpReqClientForgotPasswordResetPasswd(const std::string& mobile, const std::string& password,
                                           const std::string& repeated, const std::string& key,
                                           std::string& reply);

}  // namespace corelink
