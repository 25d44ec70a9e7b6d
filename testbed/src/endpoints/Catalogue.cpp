// The catalogue: service modules, products and their pages, banners, and the user's
// often-used products. The listings are public; only the often-used products need the user's
// token from sign-in.
#include "Endpoints.h"

#include <optional>

#include "Hosts.h"
#include "endpoints/Replies.h"

namespace testbed {
namespace {

// Every catalogue operation below posts to this one script path, and so does the account check in
// the connection endpoints. The endpoint table tells them apart by the operation name at the end
// of each entry and by the field names it lists.
constexpr std::string_view kAllListPath = "/api/apk/get_allList.php";

// This refusal is returned by ProductsInfo when product_code matches no product in the current
// catalogue, before any reply data is written.
ScriptedReply UnknownProduct() { return ScriptedReply::Refuse(40006, "产品不存在"); }
// OftenServices is the only user in this file. ConnectServiceChoice in the connection endpoints
// builds the same code and text inline, so a change to one should be made to the other.
ScriptedReply StaleToken() { return ScriptedReply::Refuse(40003, "登录已失效，请重新登录"); }

// An empty name is a visitor, who may browse; a name the service does not know is refused.
std::optional<ScriptedReply> RefuseStranger(const Call& call, std::string_view nameField) {
    const std::string name = call.Field(nameField);
    // User yields an optional, so an unknown name tests false here. Returning nullopt tells the
    // caller to go on to its listing; only a non-empty, unknown name produces the refusal.
    if (name.empty() || call.store.User(name)) return std::nullopt;
    return UnknownUser();
}

// This is a linear search in which the first match wins. The pointer points into the vector passed
// in, so it stays valid only while that vector lives. ProductsByCode copies the product at once,
// and ProductsInfo uses it within the same function's catalogue.
const Product* FindProduct(const std::vector<Product>& products, const std::string& code) {
    for (const Product& product : products) {
        if (product.productcode == code) return &product;
    }
    return nullptr;
}

// The codes of a comma-separated list, empty parts dropped.
std::vector<std::string> SplitCodes(const std::string& list) {
    std::vector<std::string> codes;
    size_t start = 0;
    while (start <= list.size()) {
        // The min clamps npos to the string end, so the last part runs to the end of the string,
        // and start then moves past size() to stop the loop.
        const size_t comma = std::min(list.find(',', start), list.size());
        // Trace for "a,,b,": "a" is kept, the empty part between the commas is skipped, "b" is
        // kept, and the empty tail is skipped, giving {"a","b"}. An empty list gives no codes.
        if (comma > start) codes.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return codes;
}

// The head every listing reply starts with. The list operations send their status as text.
void Head(JsonOut& json, bool statusAsText) {
    json.Key("success");
    json.Bool(true);
    json.Key("status");
    // ServicesList and ProductsOfModule pass true and get the status as "1". The by-code branch of
    // the same product list, ProductsInfo and OftenServices pass false and get the number 1.
    if (statusAsText) {
        json.String("1");
    } else {
        json.Int(1);
    }
    Member(json, "msg", "ok");
}

template <class More>
ScriptedReply Reply(bool statusAsText, More more) {
    rapidjson::StringBuffer text;
    JsonOut json(text);
    json.StartObject();
    Head(json, statusAsText);
    more(json);
    json.EndObject();
    return ScriptedReply::Json(text.GetString());
}

// These keys are shared by the module listing and the by-code listing. ProductsInfo writes its own
// set instead, spelling the id as "productId".
void WriteProductKeys(JsonOut& json, const Product& p) {
    Member(json, "productid", p.productid);
    Member(json, "name", p.name);
    Member(json, "productcode", p.productcode);
    Member(json, "service_code", p.service_code);
    Member(json, "list_tag", p.list_tag);
    Member(json, "intro", p.intro);
    Member(json, "pic_service_list", p.pic_service_list);
    Member(json, "pic_service_main", p.pic_service_main);
}

void WriteAttributeSet(JsonOut& json, const AttributeSet& a) {
    json.StartObject();
    // The list's element type is deduced from the first pair, so every field listed must share
    // productId's type. Keys come out in this order.
    for (const auto& [key, value] : {std::pair{"productId", &a.productId},
                                     {"product_attr_code", &a.product_attr_code},
                                     {"attr_name", &a.attr_name},
                                     {"experi_rule", &a.experi_rule},
                                     {"available_time", &a.available_time},
                                     {"product_vip", &a.product_vip},
                                     {"deduct_mode", &a.deduct_mode},
                                     {"credits", &a.credits},
                                     {"price", &a.price},
                                     {"orprice", &a.orprice},
                                     {"num", &a.num},
                                     {"resource_code", &a.resource_code},
                                     {"gid", &a.gid},
                                     {"allot_rule_code", &a.allot_rule_code}}) {
        Member(json, key, *value);
    }
    json.EndObject();
}

// This uses the same key/pointer table as WriteAttributeSet. Each function becomes one object in
// the productFunc array of ProductsInfo.
void WriteFunction(JsonOut& json, const ProductFunction& f) {
    json.StartObject();
    for (const auto& [key, value] : {std::pair{"id", &f.id},
                                     {"title", &f.title},
                                     {"pic_url", &f.pic_url},
                                     {"click_type", &f.click_type},
                                     {"click_url", &f.click_url},
                                     {"pc_path", &f.pc_path},
                                     {"btn_text", &f.btn_text},
                                     {"update_time", &f.update_time}}) {
        Member(json, key, *value);
    }
    json.EndObject();
}

// This is the form for gateway callers. It carries g_picurl, steam_account and steam_password,
// which WriteFullAppMode leaves out, and it writes every key even when the value is empty.
void WriteAppMode(JsonOut& json, const AppMode& m) {
    json.StartObject();
    for (const auto& [key, value] : {std::pair{"g_mark", &m.g_mark},
                                     {"g_name", &m.g_name},
                                     {"g_path", &m.g_path},
                                     {"process_name", &m.process_name},
                                     {"g_picurl", &m.g_picurl},
                                     {"start_mode", &m.start_mode},
                                     {"steam_account", &m.steam_account},
                                     {"steam_password", &m.steam_password}}) {
        Member(json, key, *value);
    }
    json.EndObject();
}

// The front end's form adds how the remote machine finds and updates the game.
void WriteFullAppMode(JsonOut& json, const AppMode& m) {
    json.StartObject();
    for (const auto& [key, value] : {std::pair{"g_mark", &m.g_mark},
                                     {"g_name", &m.g_name},
                                     {"g_path", &m.g_path},
                                     {"process_name", &m.process_name},
                                     {"start_mode", &m.start_mode},
                                     {"g_path_pre", &m.g_path_pre},
                                     {"g_window_title", &m.g_window_title},
                                     {"g_window_class", &m.g_window_class},
                                     {"version", &m.version},
                                     {"app_key", &m.app_key}}) {
        // Empty values are left out rather than sent as "". In this form, a missing key therefore
        // means the mode has no value for it.
        if (!value->empty()) Member(json, key, *value);
    }
    json.EndObject();
}

template <class Item, class Write>
void WriteList(JsonOut& json, const char* key, const std::vector<Item>& items, Write write) {
    json.Key(key);
    json.StartArray();
    for (const Item& item : items) write(json, item);
    json.EndArray();
}

ScriptedReply ServicesList(const Call& call) {
    // Only the username is checked here. Unlike ProductsOfModule, this listing does not look for
    // any other field itself.
    if (auto refusal = RefuseStranger(call, "username")) return *refusal;
    // The catalogue is held in a local for the whole reply, since the lambda passed to Reply reads
    // it by reference.
    const Catalogue catalogue = call.store.CurrentCatalogue();
    return Reply(true, [&](JsonOut& json) {
        Member(json, "last_modify_time", catalogue.lastModifyTime);
        WriteList(json, "data", catalogue.services, [](JsonOut& out, const ServiceModule& s) {
            out.StartObject();
            Member(out, "service_id", s.service_id);
            Member(out, "service_name", s.service_name);
            Member(out, "service_code", s.service_code);
            Member(out, "pic_tag", s.pic_tag);
            Member(out, "desc", s.desc);
            Member(out, "service_type", s.service_type);
            out.EndObject();
        });
    });
}

// The products of a module (every product for an empty code), listed for the product pages.
ScriptedReply ProductsOfModule(const Call& call) {
    // All four fields must be present even if empty. The endpoint entry for get_productsList names
    // only the fields common to both branches, so this branch checks its own.
    for (std::string_view name : {"get_whole", "last_modify_time", "service_code", "username"}) {
        if (!call.Has(name)) return BadParameter();
    }
    if (auto refusal = RefuseStranger(call, "username")) return *refusal;
    const Catalogue catalogue = call.store.CurrentCatalogue();
    const std::string code = call.Field("service_code");
    std::vector<Product> listed;
    for (const Product& product : catalogue.products) {
        // With service_code "X", only products whose service_code is "X" are listed, in catalogue
        // order. A code no product has gives an empty data array, not a refusal.
        if (code.empty() || product.service_code == code) listed.push_back(product);
    }
    return Reply(true, [&](JsonOut& json) {
        Member(json, "last_modify_time", catalogue.lastModifyTime);
        WriteList(json, "data", listed, [](JsonOut& out, const Product& p) {
            out.StartObject();
            WriteProductKeys(out, p);
            out.EndObject();
        });
    });
}

// The named products in the order asked, each with its attribute sets; unknown codes are
// passed over.
ScriptedReply ProductsByCode(const Call& call) {
    // No user or token is checked in this branch.
    const Catalogue catalogue = call.store.CurrentCatalogue();
    std::vector<Product> listed;
    // Each code is looked up on its own. For example, "p1,p1,zz" lists p1 twice and drops the
    // unknown zz.
    for (const std::string& code : SplitCodes(call.Field("productCodeList"))) {
        if (const Product* product = FindProduct(catalogue.products, code)) listed.push_back(*product);
    }
    return Reply(false, [&](JsonOut& json) {
        WriteList(json, "data", listed, [](JsonOut& out, const Product& p) {
            out.StartObject();
            WriteProductKeys(out, p);
            // Each product nests its attribute sets under "info", which the module listing does
            // not send.
            WriteList(out, "info", p.info, WriteAttributeSet);
            out.EndObject();
        });
    });
}

// One operation serves two requests, told apart by their fields.
ScriptedReply ProductsList(const Call& call) {
    // The mere presence of productCodeList picks the by-code branch, even when it is empty; an
    // empty list gives an empty data array.
    return call.Has("productCodeList") ? ProductsByCode(call) : ProductsOfModule(call);
}

// Asked by CoreLink (signed, source 1) and by the front end's repair (unsigned, source 2, on the
// catalogue host over TLS); the latter learns the game's whole description.
ScriptedReply ProductsInfo(const Call& call) {
    const Catalogue catalogue = call.store.CurrentCatalogue();
    const Product* product = FindProduct(catalogue.products, call.Field("product_code"));
    // An unknown product is refused before the host and source are looked at, so both
    // registrations answer it the same way.
    if (!product) return UnknownProduct();
    const Product& p = *product;
    // Only a request whose host is "catalogue" gets the front-end form. Any other host gets the
    // shorter form, and its source field is not checked here.
    const bool frontEnd = call.request.host == "catalogue";
    // On the catalogue host, any source but "2" is refused with BadParameter.
    if (frontEnd && call.Field("source") != "2") return BadParameter();
    return Reply(false, [&](JsonOut& json) {
        json.Key("data");
        json.StartObject();
        // Only the front-end form carries service_type, written as a number and placed first
        // inside data.
        if (frontEnd) {
            json.Key("service_type");
            json.Int(p.service_type);
        }
        Member(json, "productId", p.productid);
        Member(json, "name", p.name);
        Member(json, "productcode", p.productcode);
        Member(json, "service_code", p.service_code);
        Member(json, "intro", p.intro);
        Member(json, "desc", p.desc);
        Member(json, "pic_service_main", p.pic_service_main);
        WriteList(json, "pic_service_info", p.pic_service_info,
                  [](JsonOut& out, const std::string& picture) { out.String(picture); });
        WriteList(json, "productFunc", p.productFunc, WriteFunction);
        // Both writers share one signature, so the conditional yields a single function pointer.
        // The front end gets WriteFullAppMode's keys; others get WriteAppMode's.
        WriteList(json, "gameList", p.gameList, frontEnd ? WriteFullAppMode : WriteAppMode);
        // extra_configure is a nested object and must be closed before the closing brace of data
        // on the next line but one.
        json.Key("extra_configure");
        json.StartObject();
        Member(json, "title_color", p.title_color);
        Member(json, "server_background_pic", p.server_background_pic);
        json.EndObject();
        json.EndObject();
    });
}

// The banner reply carries no status. A position the service does not know has no banners.
ScriptedReply BannersList(const Call& call) {
    const Catalogue catalogue = call.store.CurrentCatalogue();
    const std::string position = call.Field("position");
    // none lives in the same scope as the banners reference, so the reference stays valid until
    // the reply is built.
    const std::vector<Banner> none;
    // Only "index" and "recharge" select a list. Any other position, an empty one included, gives
    // an empty data array.
    const std::vector<Banner>& banners = position == "index"      ? catalogue.homeBanners
                                         : position == "recharge" ? catalogue.rechargeBanners
                                                                  : none;
    // This reply is built by hand rather than with Reply, because Head would add the status key.
    rapidjson::StringBuffer text;
    JsonOut json(text);
    json.StartObject();
    json.Key("success");
    json.Bool(true);
    Member(json, "msg", "ok");
    WriteList(json, "data", banners, [&call](JsonOut& out, const Banner& b) {
        out.StartObject();
        Member(out, "title", b.title);
        Member(out, "click_url", b.click_url);
        // The reply carries what store.Picture returns for the stored ad_image, not the stored
        // value itself. This is why the lambda captures call.
        Member(out, "ad_image", call.store.Picture(b.ad_image));
        out.EndObject();
    });
    json.EndObject();
    return ScriptedReply::Json(text.GetString());
}

// Only the session of the latest sign-in may read them: a token of an earlier one is stale.
ScriptedReply OftenServices(const Call& call) {
    const std::optional<TestUser> user = call.store.User(call.Field("uname"));
    // An unknown user is refused before the token is compared.
    if (!user) return UnknownUser();
    const std::string token = call.Field("token");
    // An empty token is refused even when the user's stored token is also empty, so a user with no
    // sign-in can never pass.
    if (token.empty() || token != user->userToken) return StaleToken();
    const Catalogue catalogue = call.store.CurrentCatalogue();
    // The lookup uses the store's name for the user, not the raw uname text. A user with no entry
    // gets an empty data array, not a refusal.
    const auto found = catalogue.oftenUsed.find(user->name);
    const std::vector<OftenUsed> none;
    const std::vector<OftenUsed>& often = found == catalogue.oftenUsed.end() ? none : found->second;
    return Reply(false, [&](JsonOut& json) {
        WriteList(json, "data", often, [](JsonOut& out, const OftenUsed& product) {
            out.StartObject();
            Member(out, "productcode", product.productcode);
            Member(out, "use", std::to_string(product.use));  // a number, sent as text
            out.EndObject();
        });
    });
}

}  // namespace

std::vector<Endpoint> CatalogueEndpoints() {
    // Each entry gives the path, method, host, auth rule, field names, handler and, for operations
    // on the shared script, an operation name. ProductsInfo is registered twice under the same
    // name, signed on the gateway and unsigned on the catalogue host, and tells the two apart by
    // host.
    return {
        {kAllListPath,
         "POST",
         kGateway,
         AuthRule::Signed,
         {"device", "get_whole", "is_sdk", "last_modify_time", "op_type", "source", "username", "versi_type"},
         ServicesList,
         "get_servicesList"},
        {kAllListPath,
         "POST",
         kGateway,
         AuthRule::Signed,
         {"device", "op_type", "source"},
         ProductsList,
         "get_productsList"},
        {kAllListPath,
         "POST",
         kGateway,
         AuthRule::Signed,
         {"op_type", "product_code", "source"},
         ProductsInfo,
         "get_productsInfo"},
        {kAllListPath,
         "POST",
         kCatalogue,
         AuthRule::None,
         {"op_type", "product_code", "source"},
         ProductsInfo,
         "get_productsInfo"},
        {kAllListPath,
         "POST",
         kGateway,
         AuthRule::Signed,
         {"ad_type", "mark", "op_type", "service_code", "visual_group"},
         BannersList,
         "get_BannersList"},
        {"/api/index.php/service/list_often_service",
         "POST",
         kApi,
         AuthRule::Signed,
         {"token", "uname"},
         OftenServices},
    };
}

}  // namespace testbed
