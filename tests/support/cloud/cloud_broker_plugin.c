/* Authentication and access plugin of the test cloud broker (Debian's mosquitto), so that it plays
 * the maker's broker: the cloud stand-in logs in with its own password and may use every topic; a
 * device logs in as "Quilbex device <serial>" with no password (unlinked) or with a token that the
 * stand-in issued (linked); the token is judged on use, not at login. A device reaches its own devices/<serial>/ topics, and the topics of the
 * session its token names; a session subscription with a token that is no longer valid is refused
 * (SUBACK 0x87).
 *
 * Options (plugin_opt_<name> in mosquitto.conf):
 *   cloud_user, cloud_password   the stand-in's login
 *   tokens_file                  lines "<token> <session id>", read at every check (the stand-in
 *                                rewrites it atomically when it issues or revokes a token)
 */
#include <mosquitto.h>
#include <mosquitto_broker.h>
#include <mosquitto_plugin.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define DEVICE_USER_PREFIX "Quilbex device "
#define MAX_CLIENTS 64

static mosquitto_plugin_id_t* plugin_id;
static char cloud_user[128] = "cloud";
static char cloud_password[128];
static char tokens_file[1024];

/* The password each device logged in with, by client id (kept while the broker runs). */
static struct {
    char client_id[128];
    char password[600];
} logins[MAX_CLIENTS];

static void remember(const char* client_id, const char* password) {
    int free_slot = -1;
    for(int i = 0; i < MAX_CLIENTS; i++) {
        if(strcmp(logins[i].client_id, client_id) == 0) {
            free_slot = i;
            break;
        }
        if(free_slot < 0 && logins[i].client_id[0] == '\0') free_slot = i;
    }
    if(free_slot < 0) free_slot = 0;
    snprintf(logins[free_slot].client_id, sizeof(logins[free_slot].client_id), "%s", client_id);
    snprintf(logins[free_slot].password, sizeof(logins[free_slot].password), "%s", password ? password : "");
}

static const char* password_of(const char* client_id) {
    for(int i = 0; i < MAX_CLIENTS; i++) {
        if(strcmp(logins[i].client_id, client_id) == 0) return logins[i].password;
    }
    return "";
}

/* The session that `token` opens, into `session` (false when the token is not valid). */
static int token_session(const char* token, char* session, size_t size) {
    if(!token || !*token) return 0;
    FILE* f = fopen(tokens_file, "r");
    if(!f) return 0;
    char line[1024];
    int found = 0;
    while(!found && fgets(line, sizeof(line), f)) {
        char* space = strchr(line, ' ');
        if(!space) continue;
        *space = '\0';
        char* end = space + 1 + strcspn(space + 1, "\r\n");
        *end = '\0';
        if(strcmp(line, token) == 0) {
            snprintf(session, size, "%s", space + 1);
            found = 1;
        }
    }
    fclose(f);
    return found;
}

static int starts_with(const char* s, const char* prefix) {
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

static int on_basic_auth(int event, void* event_data, void* userdata) {
    (void)event;
    (void)userdata;
    struct mosquitto_evt_basic_auth* ed = event_data;
    const char* user = ed->username ? ed->username : "";
    if(strcmp(user, cloud_user) == 0) {
        return ed->password && strcmp(ed->password, cloud_password) == 0 ? MOSQ_ERR_SUCCESS : MOSQ_ERR_AUTH;
    }
    if(!starts_with(user, DEVICE_USER_PREFIX) || strlen(user) == strlen(DEVICE_USER_PREFIX)) return MOSQ_ERR_AUTH;
    /* Any device may log in (unlinked ones without a password); its token is judged at each session
     * subscription, where a token that is no longer valid gets "not authorized" */
    remember(mosquitto_client_id(ed->client), ed->password);
    return MOSQ_ERR_SUCCESS;
}

static int on_acl_check(int event, void* event_data, void* userdata) {
    (void)event;
    (void)userdata;
    struct mosquitto_evt_acl_check* ed = event_data;
    const char* user = mosquitto_client_username(ed->client);
    if(user && strcmp(user, cloud_user) == 0) return MOSQ_ERR_SUCCESS;
    if(!user || !starts_with(user, DEVICE_USER_PREFIX)) return MOSQ_ERR_ACL_DENIED;
    const char* serial = user + strlen(DEVICE_USER_PREFIX);
    char prefix[256];
    snprintf(prefix, sizeof(prefix), "devices/%s/", serial);
    if(starts_with(ed->topic, prefix)) return MOSQ_ERR_SUCCESS;
    char session[128];
    if(!token_session(password_of(mosquitto_client_id(ed->client)), session, sizeof(session)))
        return MOSQ_ERR_ACL_DENIED;
    snprintf(prefix, sizeof(prefix), "sessions/%s/", session);
    return starts_with(ed->topic, prefix) ? MOSQ_ERR_SUCCESS : MOSQ_ERR_ACL_DENIED;
}

int mosquitto_plugin_version(int supported_version_count, const int* supported_versions) {
    for(int i = 0; i < supported_version_count; i++) {
        if(supported_versions[i] == 5) return 5;
    }
    return -1;
}

int mosquitto_plugin_init(mosquitto_plugin_id_t* identifier, void** userdata, struct mosquitto_opt* options,
                          int option_count) {
    (void)userdata;
    plugin_id = identifier;
    for(int i = 0; i < option_count; i++) {
        if(strcmp(options[i].key, "cloud_user") == 0) snprintf(cloud_user, sizeof(cloud_user), "%s", options[i].value);
        if(strcmp(options[i].key, "cloud_password") == 0) {
            snprintf(cloud_password, sizeof(cloud_password), "%s", options[i].value);
        }
        if(strcmp(options[i].key, "tokens_file") == 0)
            snprintf(tokens_file, sizeof(tokens_file), "%s", options[i].value);
    }
    if(!cloud_password[0] || !tokens_file[0]) return MOSQ_ERR_INVAL;
    int rc = mosquitto_callback_register(plugin_id, MOSQ_EVT_BASIC_AUTH, on_basic_auth, NULL, NULL);
    if(rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_callback_register(plugin_id, MOSQ_EVT_ACL_CHECK, on_acl_check, NULL, NULL);
    return rc;
}

int mosquitto_plugin_cleanup(void* userdata, struct mosquitto_opt* options, int option_count) {
    (void)userdata;
    (void)options;
    (void)option_count;
    mosquitto_callback_unregister(plugin_id, MOSQ_EVT_BASIC_AUTH, on_basic_auth, NULL);
    mosquitto_callback_unregister(plugin_id, MOSQ_EVT_ACL_CHECK, on_acl_check, NULL);
    return MOSQ_ERR_SUCCESS;
}
