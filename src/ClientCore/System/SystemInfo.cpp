/*
 * Works out where the client's files live, stores an application key, turns names into
 * fixed-length file names, and holds the built-in dialog texts. The directory lookups build on
 * each other: the engine directory is the kernel's home directory unless the configuration file is
 * absent there, and then it comes from the environment. The texts sit in one constant table that
 * is copied row by row into a localization object. That object has to be set before the copy is
 * asked for, since without it the copy does nothing. The key, the localization pointer and the
 * language index are static, so the whole process shares one of each.
 */
#include "ClientCore/System/SystemInfo.h"

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/Localization.h"
#include "EngineCore/LowLevel/Core/Crc32.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace Halvane {
namespace ClientCore {

using EngineCore::Crc32;
using EngineCore::Memory;

// Null means no key is stored. Otherwise it points to a terminated copy allocated by SetAppKey,
// which also frees it when the next key is set.
char* SystemInfo::sAppKey = nullptr;
// Target of BuildLocalization, which only uses the object and neither creates nor frees it.
EngineCore::Localization* LocalizationOptions::pLocalization = nullptr;
// Starts at 0, the index under which the table keeps the names of the languages rather than dialog
// texts. Loading the table does not depend on this value.
i32 LocalizationOptions::iLanguage = 0;

// Gives an empty string while there is no kernel instance, so a path built on the result is then
// relative to the process's current directory.
String SystemInfo::GetWorkDirectory()
{
    EngineCore::Kernel* kernel = EngineCore::Kernel::GetInstance();
    return kernel ? kernel->GetHomeDirectory() : String();
}

// Picks the directory by looking for QovClient.cfg in the work directory. If it is there, or if
// its absence can't be established, the work directory is returned. Only a definite absence leads
// to $HOME.
String SystemInfo::GetEngineDirectory()
{
    // Whether the file exists is asked without opening it: a named pipe
    // would hang the start in the open, and a file that exists but cannot
    // be read is still the user's (the options report it; $HOME's file must
    // not quietly take its place).
    const String home = GetWorkDirectory();
    // Filled in because stat needs somewhere to write. Its content is not read, as the return
    // value and errno decide everything.
    struct stat info = {};
    // The file name is appended with no separator, so a non-empty home must already end in a
    // slash. errno is read only once stat has failed, when it is meaningful. ENOENT (no such file)
    // and ENOTDIR (a part of the path is not a directory) both prove absence. Another error, such
    // as EACCES on a directory that can't be searched, leaves the question open and so counts as
    // present.
    if (stat((home + "QovClient.cfg").CStr(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR))
        return home;
    // getenv returns null for an unset variable, hence the empty string in its place. The slash
    // added below keeps the result ready for a file name: "/home/u" becomes "/home/u/", and an
    // unset HOME gives "/".
    const char* env = getenv("HOME");
    String out(env ? env : "");
    out += "/";
    return out;
}

// Replaces the stored key with a private copy, so the caller may release its own string
// afterwards. A null or empty key just clears the stored one. The key passed in must not be the
// stored copy itself, which is freed before key is read.
void SystemInfo::SetAppKey(const char* key)
{
    if (sAppKey)
    {
        // The allocator is told the block's size, which is recomputed from the text: "abc" was
        // allocated as 4 bytes and is freed as 4. The stored copy must therefore not be shortened
        // or lengthened in place.
        Memory::OptimizedFree(sAppKey, (u32)strlen(sAppKey) + 1);
        sAppKey = nullptr;
    }
    // Tested after the old key has gone, which is what makes a null or empty argument work as a
    // reset.
    if (!key || !*key)
        return;
    // The extra byte is the terminator. The memcpy below carries it over with the text, and the
    // strlen at the next replacement relies on it.
    const u32 n = (u32)strlen(key) + 1;
    // If this fails the pointer stays null and the state is the same as with no key set. The
    // previous key is not restored and the caller isn't told.
    sAppKey = (char*)Memory::OptimizedMalloc(n, 0, __FILE__, __LINE__);
    if (sAppKey)
        memcpy(sAppKey, key, n);
}

String SystemInfo::GetAppKey()
{
    return String();
}

bool SystemInfo::GetProxySettings(String&, i32&)
{
    return false;
}

// Hashes the two halves of the name separately and joins the results as hexadecimal text. The same
// name gives the same file name each time, so altering the split or the format would make files
// stored under earlier names unreachable.
String SystemInfo::ComputeKeyFileName(const String& name)
{
    const u32 n = name.GetTextLength();
    const char* text = name.CStr();
    // Both stay 0 for an empty name, which gives sixteen zeros followed by the final 1.
    u32 first = 0;
    u32 second = 0;
    // A single character has no two halves. The general split would give n / 2 = 0 and put the
    // character in the second half; here it goes in the first, and second stays 0.
    if (n == 1)
        first = Crc32::Compute(1, text);
    else if (n >= 2)
    {
        // With an odd length the second half gets the extra character: for n = 5 the first covers
        // 2 characters and the second the other 3.
        first = Crc32::Compute(n / 2, text);
        second = Crc32::Compute(n - n / 2, text + n / 2);
    }
    char out[32];
    // Each value is padded to eight lowercase digits, so the result has 8 + 8 + 1 = 17 characters
    // and fits the buffer with its terminator. Without the padding, different pairs could run
    // together into the same text.
    snprintf(out, sizeof(out), "%.8x%.8x1", first, second);
    return String(out);
}

// ------------------------------------------------------------ dialog texts

namespace {

// Saves repeating the section name on the error rows. The English block below expands it too, so
// it must stay defined until the last use of that block.
#define QOV_ERR(lang, key, text) {lang, "ClientCore_Error", key, text}

// Each row is language, section, key, text. Language 0 names the languages, 1 is French, and 2 and
// 3 share one English block followed by rows of their own. Accented letters are single Latin-1
// bytes. A literal is split after an escape when the next letter is also a hexadecimal digit: in
// "\xe9" "cran" the c would otherwise be read as part of the escape.
const LocalizationOptions::Entry kEntries[] = {
    {0, "_Localization", "Short_Language_Description_1", "FR"},
    {0, "_Localization", "Short_Language_Description_2", "US"},
    {0, "_Localization", "Short_Language_Description_3", "Unknown"},
    {0, "_Localization", "Long_Language_Description_1", "Fran\xe7" "ais"},
    {0, "_Localization", "Long_Language_Description_2", "English"},
    {0, "_Localization", "Long_Language_Description_3", "Unknown"},

    {1, "Console", "Copy to Clipbloard", "Copier vers le presse-papier"},
    {1, "Console", "Hide", "Cacher"},
    {1, "VarekLauncher", "Demo", "Applications"},
    {1, "VarekLauncher", "Options", "Options"},
    {1, "VarekLauncher", "Quitter", "Quitter"},
    {1, "VarekLauncher", "Back", "Retour"},
    {1, "Menu_Options", "FullScreen", "Plein \xe9" "cran"},
    {1, "Menu_Options", "Mute", "Muet"},
    {1, "Menu_Options", "Music", "Musique"},
    {1, "Menu_Options", "Options...", "Options..."},
    {1, "Menu_Options", "About Tarnell...", "A propos de Kelbry Player..."},
    QOV_ERR(1, "Tarnell Engine Error", "Erreur Tarnell"),
    QOV_ERR(1, "An application is already running", "Ce plugin est dej\xe0 en cours d'utilisation."),
    QOV_ERR(1, "Unexpected Error occured",
            "Une erreur inattendue s'est produite. Si le probl\xe8me persiste, contactez un responsable informatique."),
    QOV_ERR(1, "Cannot authenticate to server", "Impossible de s'authentifier aupr\xe8s du serveur"),
    QOV_ERR(1, "Cannot create Graphics Device",
            "Votre mat\xe9riel ne permet pas d'afficher des graphismes 3D en temps r\xe9" "el. Tentez de mettre \xe0 jour "
            "vos pilotes d'affichage."),
    QOV_ERR(1, "Cannot load Application", "Impossible de charger l'application"),
    QOV_ERR(1, "Cannot connect to proxy server", "Impossible de se connecter au serveur proxy"),
    QOV_ERR(1, "Need Authentification for Proxy Connection", "Le serveur proxy demande une authentification"),
    QOV_ERR(1, "Proxy Connection Denied", "Connexion au serveur proxy refus\xe9" "e"),
    QOV_ERR(1, "Unable to connect to", "Impossible de se connecter \xe0"),
    QOV_ERR(1, "No Application File specified", "Aucun fichier d'application indiqu\xe9"),
    QOV_ERR(1, "Local File doesn't exist", "Le fichier local n'existe pas"),
    QOV_ERR(1, "Cannot create connection", "Impossible de cr\xe9" "er la connexion"),
    QOV_ERR(1, "Distant File doesn't exist", "Le fichier distant n'existe pas"),
    QOV_ERR(1, "Malformed network configuration", "Fichier de configuration r\xe9seau corrompu"),
    QOV_ERR(1, "server declaration missing", "D\xe9" "claration du serveur manquante"),
    QOV_ERR(1, "server type missing", "Type du serveur manquant"),
    QOV_ERR(1, "Server owner missing", "Propri\xe9taire du serveur manquant"),
    QOV_ERR(1, "Server address missing", "Adresse du serveur manquante"),
    QOV_ERR(1, "User declaration missing", "D\xe9" "claration de l'utilisateur manquante"),
    QOV_ERR(1, "User id missing", "Identifiant de l'utilisateur manquant"),
    QOV_ERR(1, "User connection missing", "Connexion de l'utilisateur manquante"),
    QOV_ERR(1, "No Information Server set", "Aucun serveur d'information indiqu\xe9"),
    QOV_ERR(1, "No connection set for user", "Aucune connexion indiqu\xe9" "e pour l'utilisateur"),
    QOV_ERR(1, "Application CRC Failed", "V\xe9rification CRC de l'application a echou\xe9" "e"),
    QOV_ERR(1, "Unable to load data file", "Impossible de charger le fichier de donn\xe9" "es"),
    QOV_ERR(1, "Disconnect by server", "D\xe9" "connect\xe9 par le serveur"),
    QOV_ERR(1, "Disconnect from server", "D\xe9" "connect\xe9 du serveur"),
    QOV_ERR(1, "Cannot connect to server", "Impossible de se connecter au serveur"),
    {1, "ClientCore_Message", "Some changes will be effective at next use of this plugin",
     "Certains changements ne seront effectifs qu'au prochain d\xe9marrage du plugin."},

#define QOV_EN(lang)                                                                                                  \
    {lang, "Console", "Hide", "Hide"}, {lang, "Console", "Copy to Clipboard", "Copy to Clipboard"},                  \
        {lang, "About", "Version", "ver. 2.1.7.6"}, {lang, "About", "Web : halvane.example", "Web : halvane.example"}, \
        {lang, "About", "Contact : contact@halvane.example", "Contact : contact@halvane.example"},                    \
        {lang, "VarekLauncher", "Demo", "Applications"}, {lang, "VarekLauncher", "Options", "Options"},              \
        {lang, "VarekLauncher", "Quitter", "Quit"}, {lang, "VarekLauncher", "Back", "Back"},                         \
        {lang, "Menu_Options", "FullScreen", "FullScreen"}, {lang, "Menu_Options", "Music", "Music"},                \
        {lang, "Menu_Options", "Options...", "Options..."}, QOV_ERR(lang, "Tarnell Engine Error", "Tarnell Engine Error"), \
        QOV_ERR(lang, "An application is already running", "An application is already running"),                    \
        QOV_ERR(lang, "Unexpected Error occured",                                                                    \
                "An unexpected error occured. if the problem persists, contact your system administrator."),         \
        QOV_ERR(lang, "Cannot authenticate to server", "Cannot authenticate to server"),                             \
        QOV_ERR(lang, "Cannot create Graphics Device",                                                               \
                "Sorry, but your hardware is too old, or your drivers not up-to-date to handle realtime 3D graphics."), \
        QOV_ERR(lang, "Cannot load Application", "Cannot load Application"),                                         \
        QOV_ERR(lang, "Cannot connect to proxy server", "Cannot connect to proxy server"),                           \
        QOV_ERR(lang, "Need Authentification for Proxy Connection", "Need Authentification for Proxy Connection"),   \
        QOV_ERR(lang, "Proxy Connection Denied", "Proxy Connection Denied"),                                         \
        QOV_ERR(lang, "Unable to connect to", "Unable to connect to"),                                               \
        QOV_ERR(lang, "No Application File specified", "No Application File specified"),                           \
        QOV_ERR(lang, "Local File doesn't exist", "Local File doesn't exist"),                                       \
        QOV_ERR(lang, "Cannot create connection", "Cannot create connection"),                                       \
        QOV_ERR(lang, "Distant File doesn't exist", "Distant File doesn't exist"),                                   \
        QOV_ERR(lang, "Malformed network configuration", "Malformed network configuration"),                         \
        QOV_ERR(lang, "server declaration missing", "Server declaration missing"),                                   \
        QOV_ERR(lang, "server type missing", "Server type missing"),                                                 \
        QOV_ERR(lang, "Server owner missing", "Server owner missing"),                                               \
        QOV_ERR(lang, "Server address missing", "Server address missing"),                                           \
        QOV_ERR(lang, "User declaration missing", "User declaration missing"),                                       \
        QOV_ERR(lang, "User id missing", "User id missing"),                                                         \
        QOV_ERR(lang, "User connection missing", "User connection missing"),                                         \
        QOV_ERR(lang, "No Information Server set", "No Information Server set"),                                     \
        QOV_ERR(lang, "No connection set for user", "No connection set for user"),                                   \
        QOV_ERR(lang, "Application CRC Failed", "Application CRC Failed"),                                           \
        QOV_ERR(lang, "Unable to load data file", "Unable to load data file"),                                       \
        QOV_ERR(lang, "Disconnect by server", "Disconnect by server"),                                               \
        QOV_ERR(lang, "Disconnect from server", "Disconnect from server"),                                           \
        QOV_ERR(lang, "Cannot connect to server", "Cannot connect to server"),                                       \
    {                                                                                                                 \
        lang, "ClientCore_Message", "Some changes will be effective at next use of this plugin",                     \
            "Some changes will be effective at next use of this plugin"                                               \
    }

    QOV_EN(2),
    {2, "Menu_Options", "Mute", "Mute"},
    {2, "Menu_Options", "About Tarnell...", "About Kelbry Player..."},
    QOV_EN(3),
    {3, "Menu_Options", "About Tarnell...", "About  Kelbry Player..."},
    {3, "Menu_Options", "Sound Effect", "Sound Effect"},
    {3, "Menu_Options", "Send Log", "Send Log"},
    {3, "Menu_Options", "Show Log", "Show Log"},
    {3, "Menu_Options", "Video", "Video"},
    {3, "Menu_Options", "Sound", "Sound"},
    {3, "Menu_Options", "Tools", "Tools"},
    {3, "Menu_Options", "Options", "Kelbry Web Player Options"},
    {3, "Menu_Options", "Online support", "Online support"},
    {3, "Menu_Options", "Ok", "Ok"},
    {3, "Menu_Options", "Cancel", "Cancel"},
};

#undef QOV_EN
#undef QOV_ERR

} // namespace

// Loads the rows of every language in one pass, whichever language is selected.
void LocalizationOptions::BuildLocalization()
{
    if (!pLocalization)
        return;
    u32 count = 0;
    const Entry* entries = GetEntries(count);
    // The language here is the row's own field, not the static member of the same name.
    for (u32 i = 0; i < count; ++i)
        pLocalization->SetTranslationFor((u32)entries[i].iLanguage, String(entries[i].pSection),
                                         String(entries[i].pKey), String(entries[i].pText));
}

// The caller gets a pointer to the constant table itself, valid for the life of the program and
// not to be freed.
const LocalizationOptions::Entry* LocalizationOptions::GetEntries(u32& count)
{
    // Taken from the array's size, so added rows are counted without further edits. This works
    // only where the array itself is visible, as a pointer to it has lost its length; that is why
    // the count is handed out along with it.
    count = (u32)(sizeof(kEntries) / sizeof(kEntries[0]));
    return kEntries;
}

} // namespace ClientCore
} // namespace Halvane
