// The texts of failures: the explanation in Spanish, chosen by the failure's
// number (errno, SQLite's result code, PostgreSQL's SQLSTATE) where there is
// one, and by the words of libpq's message where there is not; the original
// text follows, whitespace folded to one line, so that nothing is lost.
#include <sqlite3.h>

#include <cerrno>
#include <cstring>

#include "failure_texts.h"
#include "store/failure_text.h"

namespace store {
namespace {

// The original on one line: SQLite's check and libpq spread theirs over
// several.
std::string oneLine(std::string_view text) {
  // Whitespace is only remembered here and written once another character follows, so "a \n\t b "
  // becomes "a b": inner runs shrink to one space and trailing ones vanish. A text of nothing but
  // whitespace comes out empty, which with() relies on.
  std::string out;
  bool space = false;
  for (const char c : text) {
    if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
      // Stays false until something has been written, which is what drops leading whitespace.
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// The last step of every function below. `source` says whose words the parentheses hold:
// systemFailure(ENOENT) gives "no existe (sistema: " followed by strerror's text and ")".
std::string with(std::string_view spanish, std::string_view source, std::string_view original) {
  const std::string shown = oneLine(original);
  // An empty or blank original leaves the Spanish alone, without empty parentheses.
  if (shown.empty()) return std::string(spanish);
  return std::string(spanish) + " (" + std::string(source) + ": " + shown + ")";
}

// The match respects upper and lower case and may fall anywhere in the text, so the words must be
// spelled exactly as libpq or the server writes them.
bool has(std::string_view text, std::string_view words) { return text.find(words) != std::string_view::npos; }

}  // namespace

// Takes the errno value as an argument, so the caller has to save it right after the failing call,
// before another call can overwrite it.
std::string systemFailure(int error) {
  const char* spanish;
  switch (error) {
    case EACCES: spanish = "permiso denegado"; break;
    case EPERM: spanish = "operación no permitida"; break;
    case ENOENT: spanish = "no existe"; break;
    case ENOTDIR: spanish = "una parte del camino no es una carpeta"; break;
    case EISDIR: spanish = "es una carpeta"; break;
    case EEXIST: spanish = "ya existe"; break;
    case ENOTEMPTY: spanish = "la carpeta no está vacía"; break;
    case EROFS: spanish = "el disco o la carpeta es de solo lectura"; break;
    case ENOSPC: spanish = "el disco está lleno"; break;
    case EDQUOT: spanish = "se agotó la cuota de disco del usuario"; break;
    case EFBIG: spanish = "el archivo supera el tamaño que el sistema permite"; break;
    case EIO: spanish = "error de lectura o escritura en el disco"; break;
    case ENAMETOOLONG: spanish = "el nombre es demasiado largo"; break;
    case ELOOP: spanish = "demasiados enlaces simbólicos encadenados"; break;
    case EBUSY: spanish = "está en uso"; break;
    case EXDEV: spanish = "está en otro disco"; break;
    case EMFILE:
    case ENFILE: spanish = "hay demasiados archivos abiertos"; break;
    case ENOMEM: spanish = "no hay memoria suficiente"; break;
    case ETXTBSY: spanish = "el archivo está en uso"; break;
    case ESTALE: spanish = "la carpeta de red ya no está disponible"; break;
    // A number without its own case still carries strerror's text, so the detail tells what the
    // general words do not.
    default: spanish = "error del sistema"; break;
  }
  // The detail is looked up by the number itself, so it stays specific where two numbers share one
  // explanation, as EMFILE and ENFILE do.
  return with(spanish, "sistema", std::strerror(error));
}

namespace detail {

std::string sqliteFailure(int rc, std::string_view original) {
  const char* spanish;
  // SQLite's extended codes keep the primary code in the low byte, so the mask lets one case serve
  // the whole family: SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xFF is 5, SQLITE_BUSY.
  switch (rc & 0xFF) {
    // Kept apart from SQLITE_NOTADB, where the header is already not one that SQLite recognizes.
    case SQLITE_CORRUPT: spanish = "el contenido del archivo está dañado"; break;
    case SQLITE_NOTADB: spanish = "no tiene la forma de un archivo de datos, o su comienzo está dañado"; break;
    // BUSY is a conflict with another connection to the file, while LOCKED comes from within the
    // same connection or a shared cache; hence only BUSY speaks of another station.
    case SQLITE_BUSY: spanish = "otra estación lo tiene ocupado"; break;
    case SQLITE_LOCKED: spanish = "está bloqueado"; break;
    case SQLITE_READONLY: spanish = "solo se puede leer"; break;
    case SQLITE_PERM:
    case SQLITE_AUTH: spanish = "permiso denegado"; break;
    case SQLITE_CANTOPEN: spanish = "no se pudo abrir"; break;
    case SQLITE_IOERR: spanish = "falló la lectura o escritura del disco"; break;
    case SQLITE_FULL: spanish = "el disco está lleno"; break;
    case SQLITE_NOMEM: spanish = "no hay memoria suficiente"; break;
    case SQLITE_PROTOCOL: spanish = "falló el bloqueo entre estaciones"; break;
    case SQLITE_TOOBIG: spanish = "un dato es demasiado grande"; break;
    case SQLITE_CONSTRAINT: spanish = "se repite una clave única"; break;
    case SQLITE_INTERRUPT: spanish = "se interrumpió la operación"; break;
    default: spanish = "falló el motor de datos"; break;
  }
  return with(spanish, "SQLite", original);
}

// The check reports its findings as rows of text without a result code, so there is nothing to
// choose by. Any text passed here is presented as damage; the caller must keep the check's "ok"
// row away.
std::string sqliteCheckFailure(std::string_view original) {
  return with("la estructura interna del archivo está dañada", "SQLite", original);
}

// A SQLSTATE has five characters, and the first two are its class. Exact states are tested before
// classes because several are exceptions within one: 57014 is a cancelled query, but 57P01 falls
// to class 57 and reads as a shutdown; 23505 is a repeated key, but 23502 falls to class 23 as a
// rejected value. Moving a class test up would swallow its exceptions.
std::string postgresFailure(std::string_view state, std::string_view original) {
  // substr accepts a state shorter than two characters, so an empty one matches no class and ends
  // in the general text.
  auto cls = [&](std::string_view c) { return state.substr(0, 2) == c; };
  const char* spanish;
  if (state == "42501") spanish = "el servidor no se lo permite a este usuario";
  else if (state == "55P03" || state == "40P01" || state == "40001") spanish = "otra estación tiene tomados los datos";
  else if (state == "57014") spanish = "se canceló la operación en el servidor";
  else if (state == "25006") spanish = "la conexión es solo de lectura";
  else if (state == "53100") spanish = "el disco del servidor está lleno";
  else if (state == "53200") spanish = "el servidor no tiene memoria suficiente";
  else if (state == "53300") spanish = "el servidor no acepta más conexiones";
  else if (state == "42P01" || state == "42703") spanish = "el servidor no tiene las tablas que se esperaban";
  else if (state == "3D000") spanish = "la base de datos no existe";
  else if (state == "23505") spanish = "se repite una clave única";
  else if (cls("57")) spanish = "el servidor se está cerrando o reiniciando";
  else if (cls("08")) spanish = "falló la conexión con el servidor";
  else if (cls("28")) spanish = "el servidor rechazó el usuario o la contraseña";
  else if (cls("XX")) spanish = "el servidor encontró sus datos dañados";
  else if (cls("22") || cls("23")) spanish = "el servidor rechazó un valor";
  else spanish = "el servidor informó un error";
  return with(spanish, "PostgreSQL", original);
}

// Without a SQLSTATE to go by, the first group of words found decides. The words are English, so a
// message in another language gets the general text, with the original still attached.
std::string postgresConnectFailure(std::string_view original) {
  // The order matters where messages share words. A refusal for lack of a pg_hba.conf entry can
  // also mention SSL, so the SSL test comes near the end. "does not exist" alone is not enough
  // either: a second word tells a missing database from a missing role.
  const char* spanish;
  if (has(original, "password authentication failed") || has(original, "authentication failed"))
    spanish = "el servidor rechazó el usuario o la contraseña";
  else if (has(original, "no password supplied") || has(original, "password is required"))
    spanish = "el servidor pide una contraseña";
  else if (has(original, "does not exist") && has(original, "database"))
    spanish = "la base de datos no existe";
  else if (has(original, "does not exist") && has(original, "role"))
    spanish = "el usuario no existe en el servidor";
  else if (has(original, "no pg_hba.conf entry") || has(original, "not permitted to log in") ||
           has(original, "permission denied"))
    spanish = "el servidor no admite esta conexión";
  else if (has(original, "could not translate host name") || has(original, "Name or service not known"))
    spanish = "no se encontró el servidor por su nombre";
  else if (has(original, "Connection refused"))
    spanish = "el servidor no acepta conexiones (¿está encendido PostgreSQL?)";
  else if (has(original, "timeout expired") || has(original, "timed out"))
    spanish = "el servidor no respondió a tiempo";
  else if (has(original, "No route to host") || has(original, "Network is unreachable"))
    spanish = "no hay camino de red hasta el servidor";
  else if (has(original, "No such file or directory"))
    spanish = "no hay un servidor en ese lugar";
  else if (has(original, "too many") && has(original, "connections"))
    spanish = "el servidor no acepta más conexiones";
  else if (has(original, "the database system is starting up") || has(original, "shutting down"))
    spanish = "el servidor se está iniciando o cerrando";
  else if (has(original, "SSL"))
    spanish = "falló la conexión cifrada";
  else
    spanish = "falló la conexión";
  return with(spanish, "libpq", original);
}

}  // namespace detail
}  // namespace store
