// The texts of kamo and kamo-datos. Lines stay within 80 columns, so --help
// reads well in a terminal; the manual pages fill running text themselves.
#include "help/help.h"

namespace kamo::help {
namespace {

// The raw string opens on the same line as "Uso:", so the text has no blank first line, and it
// ends with a line break because helpText adds none after it. A raw string stops at the first
// closing parenthesis followed directly by a double quote, so that pair must not appear inside any
// of these texts. The origin is described as a search in order: --datos, KAMO_DATOS, the Origen
// key, then the current folder. With --menu the last step becomes a question, and the text says so
// twice: keep both in step.
constexpr std::string_view kKamo = R"(Uso: kamo [--datos ORIGEN] [--menu]

Los docentes ingresan con su D.N.I. y su fecha de nacimiento, escriben la nota
anual de cada alumno de sus materias e imprimen la planilla de cada materia.

Opciones:
  --datos ORIGEN  dónde están los datos de la escuela: una carpeta o un
                  servidor PostgreSQL
  --menu          como lo inicia el menú del escritorio: si no hay origen de
                  datos, pregunta dónde están los datos de la escuela y guarda
                  la respuesta en KAMOAPP.INI
  --version       muestra la versión y la licencia
  --help          muestra esta ayuda

ORIGEN es la carpeta de los archivos de datos, o un servidor PostgreSQL
(postgresql://servidor/escuela, service=escuela). Sin --datos: la variable
KAMO_DATOS, la clave Origen de la sección [Datos] de KAMOAPP.INI o la carpeta
actual, en ese orden. Iniciado desde el menú (--menu) sin ninguno de ellos,
KAMO pregunta dónde están los datos en lugar de usar la carpeta actual.

Una conexión con el servidor no lleva la contraseña: KAMO no se inicia con
una que la lleve, porque quedaría a la vista de los demás usuarios. Si el
origen no nombra un usuario (postgresql://servidor/escuela1?sslmode=verify-full),
cada docente entra con su D.N.I., su fecha de nacimiento y su propia
contraseña (kamo-datos docentes), que KAMO no guarda; si nombra uno
compartido, su contraseña va en ~/.pgpass o en la variable PGPASSWORD. KAMO
avisa cuando un servidor en la red se nombra sin sslmode=verify-full.
)";

// Goes into the ARCHIVOS section, so a reader of --help does not see it: helpText takes only the
// name, the summary and the main text. The three file names and the note about -wal and -shm are
// also written in kDatosFiles and, in other words, in kDatos; a change to one has to be made in
// all three.
constexpr std::string_view kKamoFiles = R"(KAMOAPP.INI está en $XDG_CONFIG_HOME (si no está definida, en ~/.config):
guarda dónde quedan las ventanas y, en la sección [Datos], el origen de los
datos.

Los datos de la escuela son tres archivos de datos (KAMaterias.TPS,
KAAPRENDE.TPS y KALIBRETA.TPS) en la carpeta de datos, o sus tablas en el
servidor. Mientras un archivo de datos está en uso lo acompañan dos archivos
del mismo nombre terminados en -wal y -shm: son parte de él.

Desinstalar KAMO no borra los datos de la escuela ni KAMOAPP.INI.
)";

// The commands are indented by two spaces on purpose. Without that leading space a line counts as
// running text, and the manual page would join the command to the sentence above it. The sentences
// start in the first column for the opposite reason.
constexpr std::string_view kKamoExamples = R"(Con los datos en la carpeta actual:
  kamo
Con los datos en otra carpeta, o en un servidor:
  kamo --datos /srv/escuela
  kamo --datos postgresql://escuela1_docentes@servidor/escuela1
Como lo inicia el menú del escritorio:
  kamo --menu
)";

// Kept apart from kKamoEnvironment because the two programs differ: this one is said to ignore
// KAMO_DATOS and KAMOAPP.INI, so the same command means the same thing by hand or in a scheduled
// task. Only the entry on the libpq variables is common to both, and even there this text adds
// that a connection with a written password is refused.
constexpr std::string_view kDatosEnvironment = R"(kamo-datos no lee KAMO_DATOS ni KAMOAPP.INI: cada verbo trabaja sobre la
carpeta actual salvo que --datos (o --dir) diga otra cosa, para que una orden
escrita a mano o en una tarea programada haga siempre lo mismo.
PGPASSWORD, PGSERVICEFILE y las demás variables de libpq
  la contraseña y el servicio de un servidor PostgreSQL; kamo-datos rechaza
  una conexión que lleve la contraseña escrita.
)";

// Two names given here are repeated in the help of the verbs that make them: the
// antes-de-restaurar folder in kRestaurar and the hidden .importando file in kImportar. If either
// pattern changes, change both places, since a user finds such a file in the folder and looks its
// name up.
constexpr std::string_view kDatosFiles = R"(Los datos de una escuela son tres archivos de datos: KAMaterias.TPS,
KAAPRENDE.TPS y KALIBRETA.TPS, en una carpeta, o sus tablas en un servidor.
Mientras un archivo de datos está en uso lo acompañan dos archivos del mismo
nombre terminados en -wal y -shm: son parte de él. restaurar guarda los
archivos que reemplaza en una carpeta antes-de-restaurar-AAAA-MM-DD-HHMMSS
dentro de la carpeta de datos; importar arma un archivo nuevo con un nombre
oculto (.KALIBRETA.TPS.NÚMERO.importando) hasta terminar.
)";

// Manual only. Status 3 exists here and not in kDatosExit, because a missing screen concerns only
// the program that opens windows; the text sends that user to kamo-datos. The codes are prose,
// with nothing in this code tying them to the values the program returns.
constexpr std::string_view kKamoExit = R"(0 terminó normalmente; 1 no pudo empezar (por ejemplo, un origen de datos con
contraseña); 2 una opción mal escrita; 3 no hay una pantalla donde abrir las
ventanas (sin escritorio gráfico, use kamo-datos).
)";

// Each variable name starts in the first column and its meaning is indented, so the name is
// running text and the meaning is laid out as written. KAMO_DATOS is described as used when
// --datos is not given, which agrees with the order in kKamo.
constexpr std::string_view kKamoEnvironment = R"(KAMO_DATOS
  el origen de los datos, cuando no se da --datos.
XDG_CONFIG_HOME
  la carpeta de KAMOAPP.INI (si no está definida, ~/.config).
PGPASSWORD, PGSERVICEFILE y las demás variables de libpq
  la contraseña y el servicio de un servidor PostgreSQL; KAMO nunca guarda
  una contraseña.
)";

// The verb list is plain text, separate from the verbs vector in datos(). A new verb needs three
// edits: its own text constant, a line here, and an entry in datos() at the same position. Missing
// the entry leaves a verb that is listed but for which datosVerb returns null. The two "Uso:"
// forms are aligned with spaces, which also keeps the second from being filled into the first.
constexpr std::string_view kDatos = R"(Uso: kamo-datos VERBO [opciones]
     kamo-datos --help | --version

Verbos:
  importar     agrega los registros de un CSV a un archivo de datos
  exportar     escribe los registros de un archivo de datos como CSV
  verificar    revisa los archivos de datos de una carpeta
  reconstruir  reconstruye las claves de los archivos de datos de una carpeta
  demo         crea una escuela de demostración en una carpeta
  planilla     escribe la planilla de una materia, o de todas, como PDF
  resumen      cuenta aprobados y coloquios por curso y materia
  boletin      escribe el boletín de cada alumno, como PDF
  migrar       copia los archivos de datos de un origen a otro
  respaldar    hace una copia coherente de los datos mientras se trabaja
  restaurar    pone un respaldo en lugar de los archivos de datos
  rescatar     copia a otra carpeta lo que se puede leer de archivos dañados
  historial    muestra qué cambió en un archivo de datos, quién y cuándo
  permisos     da a los roles de un servidor lo que KAMO necesita, nada más
  docentes     da a cada docente su propio rol y contraseña en el servidor

Opciones:
  --datos ORIGEN  dónde están los datos: una carpeta o un servidor PostgreSQL;
                  la carpeta actual si no se indica (--dir es lo mismo)
  --help          muestra esta ayuda; kamo-datos VERBO --help, la de un verbo
  --version       muestra la versión y la licencia

Archivos (ARCHIVO): KAMATERIAS (KAMaterias.TPS), KAAPRENDE (KAAPRENDE.TPS),
KALIBRETA (KALIBRETA.TPS), por su etiqueta o su nombre, en mayúsculas o
minúsculas.

Una conexión con el servidor no lleva la contraseña (se rechaza): póngala en
~/.pgpass o en la variable PGPASSWORD.

Mientras un archivo de datos está en uso lo acompañan dos archivos del mismo
nombre terminados en -wal y -shm: son parte de él. No los borre ni copie el
archivo de datos sin ellos.

Más ayuda: kamo-datos VERBO --help
)";

// The line between 1 and 2 is whether the work was tried: 2 is a badly written command, 1 is work
// that failed. Some verbs refine this in their own help: verificar gives 1 when it finds no data
// file at all, rescatar gives 0 only if all records were copied, and resumen gives 0 for a school
// without subjects.
constexpr std::string_view kDatosExit = R"(0 hecho; 1 el trabajo falló (datos incorrectos, un archivo rechazado); 2 la
orden está mal escrita.
)";

// The two CSV forms pair the separator with the decimal sign: -5.50 goes with commas and -5,50
// with semicolons, so a decimal comma does not split a field. A missing column and an unknown one
// are treated differently: the first leaves its field empty, the second is an error that stops the
// whole import. The promise of all or nothing is explained twice, once for a folder (hidden file,
// then its real name) and once for a server (one transaction).
constexpr std::string_view kImportar = R"(Uso: kamo-datos importar CSV ARCHIVO [--dir CARPETA]

Agrega los registros del CSV al archivo de datos (lo crea si falta). La primera
fila nombra los campos con sus etiquetas (KAL:NRO_REGISTRO, KAL:ALUMNO, ...; el
memo con la suya, KAM:OBJETIVO); una columna que falta deja su campo vacío.

El CSV puede tener cualquiera de estas dos formas; la fila de encabezados dice
cuál es:
  - separado por comas, con punto decimal (-5.50, 0.00), como en RFC 4180;
  - separado por punto y coma, con coma decimal (-5,50; 0,00), como lo guarda
    una planilla de cálculo en castellano.
Valores: enteros en decimal, con un signo a lo sumo; decimales con hasta dos
decimales; fechas DD/MM/AAAA (vacía: sin fecha); textos sin los espacios del
final y sin caracteres de control (el memo admite saltos de línea y
tabulaciones). Texto en UTF-8 (con o sin marca de orden de bytes); los campos
con el separador, comillas o saltos de línea van entre comillas.

Todo o nada: ante cualquier error (columna desconocida, valor que no cabe,
carácter que el archivo no puede guardar, CSV mal formado, clave repetida) no se
agrega nada, el archivo queda como estaba y el mensaje nombra la línea y la
columna (o la clave). El CSV se lee de a un registro, así que su tamaño no
importa. Si el archivo de datos no existía, en una carpeta se arma con un
nombre oculto (.KALIBRETA.TPS.NÚMERO.importando) y aparece con su nombre solo
cuando la importación termina bien: un error, o el programa cortado, no deja
ningún archivo con ese nombre (solo, si lo cortaron, el oculto, que puede
borrarse). En un servidor, las tablas se crean dentro de la misma
transacción que los registros: un error, el programa cortado o la conexión
perdida no dejan ninguna tabla.

Ejemplos:
  kamo-datos importar alumnos.csv KALIBRETA --dir /srv/escuela
  kamo-datos importar libreta-planilla.csv KALIBRETA.TPS
)";

// The backslashes at the end of the example lines are meant for the shell. In a raw string the
// compiler keeps a backslash and the line break after it, while in an ordinary literal the two
// would vanish and join the lines. The default separator here is the comma, the opposite of
// resumen --csv, so the two texts cannot share a paragraph. The two forms match the two that
// kImportar accepts.
constexpr std::string_view kExportar = R"(Uso: kamo-datos exportar ARCHIVO [--clave CLAVE] [--campos ETIQUETA,...] [--separador SEP] [--salida CSV] [--dir CARPETA]

Escribe los registros como CSV en la salida estándar, o en el archivo CSV con
--salida: en el orden físico, o en el de la clave nombrada por su etiqueta (los
registros que la clave deja fuera no se listan). Sin --campos, todos los campos
en el orden del registro y luego el memo. La exportación es una sola foto del
archivo: lo que otra estación guarde mientras tanto aparece entero o no aparece.

Si la exportación falla (por ejemplo, ante un registro dañado) no deja un CSV a
medias: con --salida el archivo CSV no se crea (y uno anterior con ese nombre
queda como estaba); si la salida estándar va a un archivo (> libreta.csv), se
lo deja como estaba antes, y el mensaje de error se escribe después (con
> registro 2>&1 queda en el archivo). Los registros que todavía se pueden leer de un
archivo dañado se salvan con kamo-datos rescatar.

--separador ',' (el predeterminado) escribe CSV como RFC 4180, con punto
decimal. --separador ';' lo escribe como una planilla de cálculo en castellano:
punto y coma, coma decimal y marca de orden de bytes UTF-8.

Ejemplos:
  kamo-datos exportar KALIBRETA --clave KAL:CLAVE_CODMATERIA_ALUALFA \
      > libreta.csv
  kamo-datos exportar KAMATERIAS \
      --campos KAM:DNI_DOCENTE,KAM:PROFESOR,KAM:MATERIA
  kamo-datos exportar kalibreta.tps --separador ';' \
      --salida libreta-planilla.csv
)";

// The two paragraphs on older files overlap: a file of format 1 is also "format 4 or earlier", so
// both apply to it, no checksums and keys not yet in Spanish order. A file of format 3 is
// concerned by the second alone. Since verificar changes nothing, both remarks stay true of a file
// until something opens it for writing.
constexpr std::string_view kVerificar = R"(Uso: kamo-datos verificar [--dir CARPETA]

Revisa cada archivo de datos presente en la carpeta: el contenedor, cada
registro (con su suma de comprobación, que delata cualquier cambio de su
contenido que no hizo KAMO) y cada clave contra los registros. Dice lo que
encontró, con el número de cada registro dañado, y termina con estado 0 solo si
todo está en orden. Si no encuentra ningún archivo de datos de KAMO (una
carpeta o una base de datos mal escrita) lo dice y termina con estado 1. No
modifica nada.

Un archivo de una versión anterior de KAMO (formato 1) no tiene sumas de
comprobación: verificar lo dice, y las sumas se agregan la primera vez que el
archivo se abre para escribir.

En un archivo de una versión anterior de KAMO (formato 4 o anterior) las
claves todavía no están en orden alfabético español (la Ñ y las letras con
acento van después de la Z): verificar las revisa en ese orden y lo dice; se
ordenan así la primera vez que el archivo se abre para escribir.

Ejemplo:
  kamo-datos verificar --dir /srv/escuela
)";

// The direction matters: keys are made again from the records, so the records are the source and
// are not what gets repaired. For damaged records the help points elsewhere, to rescatar.
constexpr std::string_view kReconstruir = R"(Uso: kamo-datos reconstruir [--dir CARPETA]

Reconstruye todas las claves de cada archivo de datos presente en la carpeta a
partir de sus registros. Un archivo que no es de KAMO no se toca.

Ejemplo:
  kamo-datos reconstruir --dir /srv/escuela
)";

// Here the origin is a plain argument and not the value of --datos, unlike the other verbs. In the
// first example, "demo demo", the first word is the verb and the second the folder to create the
// school in.
constexpr std::string_view kDemo = R"(Uso: kamo-datos demo ORIGEN

Crea en ORIGEN (una carpeta o un servidor PostgreSQL) una escuela de
demostración (docentes, materias y libretas con notas) y muestra el D.N.I. y
la fecha de nacimiento con que ingresa cada docente. Se niega si allí ya hay
algún archivo de datos.

Ejemplos:
  kamo-datos demo demo
  kamo-datos demo postgresql://servidor/escuela
)";

// The first form takes one subject by its KAM:NRO_REGISTRO and needs --pdf. The second takes them
// all, and there --hacia and --un-pdf can be given together, as the last example does. In this
// verb --hacia names a folder, while in resumen it names a file. A subject that fails does not
// stop the rest, though the status becomes 1.
constexpr std::string_view kPlanilla = R"(Uso: kamo-datos planilla NRO_REGISTRO --pdf SALIDA.pdf [--dir CARPETA]
     kamo-datos planilla --todas [--hacia CARPETA] [--un-pdf SALIDA.pdf]
                         [--dir CARPETA]

Escribe como PDF la planilla (informe de progreso) de la materia cuyo
KAM:NRO_REGISTRO se indica: los datos del curso en el encabezado y una línea por
alumno, en orden alfabético. No abre ninguna ventana.

Con --todas escribe la planilla de cada materia que tiene alumnos, todas de un
mismo momento de la libreta: con --hacia, un PDF por materia en esa carpeta
(«201 Matemática.pdf»); con --un-pdf, todas en un solo PDF, cada materia desde
una página nueva y con su propia numeración. Dice cada materia al escribirla y
al final cuántas materias, páginas y alumnos. Si una materia falla, escribe las
demás y termina con estado 1.

Ejemplos:
  kamo-datos planilla 201 --pdf matematica.pdf --dir /srv/escuela
  kamo-datos planilla --todas --hacia planillas --un-pdf todas.pdf \
      --dir /srv/escuela
)";

// The counting rule is the part to keep exact. Take four pupils with annual grades 8, 4, 0 with a
// saved state, and 0 without one: one passes, two go to coloquio, one has no grade yet, and the
// mean is (8 + 4) / 2 = 6, as neither zero enters it. With --csv the default separator is the
// semicolon, so --separador ',' is what asks for ordinary CSV, the reverse of exportar.
constexpr std::string_view kResumen = R"(Uso: kamo-datos resumen --hacia ARCHIVO.pdf [--curso N] [--datos ORIGEN]
     kamo-datos resumen --csv [--separador ';'|','] [--hacia ARCHIVO]
                        [--curso N] [--datos ORIGEN]

Cuenta, por curso (KAM:CURSO, KAM:DIVISION, KAM:TURNO) y por materia, cuántos
alumnos tiene, cuántos aprueban, cuántos van a coloquio y cuántos no tienen
todavía nota anual, la media de las notas anuales y cuántas notas hay de cada
número entero del 0 al 10. Lee la libreta de un mismo momento, aunque otros
docentes guarden notas mientras tanto.

Cómo cuenta cada línea: una nota anual mayor que 0 cuenta como la regla la
juzga hoy, aprueba desde 6 y va a coloquio por debajo, aunque la línea guarde
todavía el estado de una nota anterior (una nota guardada y no recalculada con
«Salir»); esa nota entra en la media y en los conteos por número. Una nota 0
con estado guardado va a coloquio: la regla borró la nota, que no entra en la
media. Una nota 0 que nunca tuvo estado es una línea sin nota anual.

Sin --csv escribe un PDF A4 en ARCHIVO.pdf. La primera página es la escuela:
qué parte de las notas anuales de cada curso aprueba, en un gráfico de barras;
las cinco materias con más alumnos en coloquio, y cómo se cuenta cada línea.
Después, cada curso desde una página nueva: una fila por materia con sus
cuentas, su media y un gráfico de sus notas anuales del 0 al 10. El pie de cada
página dice cuándo se leyeron los datos y el número de página.

--csv escribe la tabla como la abre una planilla de cálculo en castellano
(campos separados por «;», decimales con coma); --separador ',' la escribe
como CSV corriente (RFC 4180, decimales con punto). Va a la salida estándar, o
al ARCHIVO de --hacia.

El PDF y el ARCHIVO aparecen enteros o no aparecen. --curso N cuenta solo ese
curso (todas sus divisiones). Una escuela sin materias lo dice y termina con
estado 0; si no se puede leer un archivo, no escribe nada y termina con
estado 1.

Ejemplos:
  kamo-datos resumen --hacia resumen.pdf --datos /srv/escuela
  kamo-datos resumen --csv --hacia resumen.csv --datos /srv/escuela
)";

// In the usage line square brackets mark a choice that may be left out and round ones a choice
// that must be made: --legajo or --curso is optional, but one of --hacia and --un-pdf is required.
// A pupil with five lines in course 4 and five in course 5 is put in course 5, since a tie goes to
// the higher one. Unlike planilla --todas, the first PDF that cannot be written stops the rest.
constexpr std::string_view kBoletin = R"(Uso: kamo-datos boletin [--legajo N | --curso N]
                        (--hacia CARPETA | --un-pdf ARCHIVO.pdf)
                        [--datos ORIGEN]

Escribe el boletín de calificaciones de cada alumno, en PDF A4 vertical: su
nombre y legajo (KAL:ALUMNO, KAL:NRO_LEGAJO), su curso y división, y una fila
por cada materia en que tiene línea en la libreta, con las notas que imprime
la planilla (U.D. 1 a 6, P. Exacto), la nota anual, la final y el estado. El
pie dice la fecha de los datos y deja líneas para la firma del preceptor/a y
de la madre, el padre o quien tenga la tutela. Lee la libreta de un mismo
momento, aunque otros docentes guarden notas mientras tanto.

El curso del boletín es el curso, la división y el turno de las materias
(KAM:CURSO, KAM:DIVISION, KAM:TURNO) en que el alumno tiene más líneas; ante
un empate, el curso más alto. Una materia de otro curso dice cuál. Las líneas
sin legajo se juntan por el nombre del alumno.

Con --hacia escribe un PDF por alumno en CARPETA («4001 Pérez, Ana.pdf»); con
--un-pdf, todos en un solo PDF, cada boletín desde una página nueva, por
curso, división y turno y, dentro de cada uno, por nombre en orden alfabético.
--legajo N escribe el de ese alumno; --curso N, los de ese curso. Cada PDF
aparece entero o no aparece; el primero que no se puede escribir (un disco
lleno) detiene los demás y dice por qué. Si no se puede leer un archivo no
escribe ningún boletín y termina con estado 1.

Ejemplos:
  kamo-datos boletin --curso 5 --un-pdf quinto.pdf --datos /srv/escuela
  kamo-datos boletin --legajo 4001 --hacia boletines --datos /srv/escuela
)";

// Both ends are named, with --desde and --hacia, so there is no --datos and no falling back to the
// current folder. Record numbers, images and memos are copied as bytes, but keys are computed
// again at the destination. After a move to a server, permisos has to be run, as its own help
// says.
constexpr std::string_view kMigrar = R"(Uso: kamo-datos migrar --desde ORIGEN --hacia ORIGEN

Copia los archivos de datos de un origen a otro: de una carpeta a un servidor
PostgreSQL, de un servidor a una carpeta, o entre dos iguales. Los números de
registro, las imágenes de los registros y los memos pasan byte por byte; las
claves se calculan de nuevo.

Todo o nada: si el destino ya tiene alguno de los archivos, no se copia nada;
si algo falla durante la copia, el destino queda como estaba. Al final verifica
los dos lados, compara sus exportaciones y muestra cuántos registros copió.
Nadie debería escribir en el origen mientras tanto (la copia de cada archivo es
una foto de él).

Ejemplo:
  kamo-datos migrar --desde /srv/escuela --hacia postgresql://servidor/escuela
)";

// The folder is named by --hacia and the source by --datos, which may be a server. The copy can be
// made while people work, in contrast to restaurar, which refuses a file that a station has open.
// The folder in the example is the one kRestaurar restores from, so the two examples read as a
// pair.
constexpr std::string_view kRespaldar = R"(Uso: kamo-datos respaldar --hacia CARPETA [--datos ORIGEN]

Copia los archivos de datos del origen (una carpeta o un servidor) a CARPETA,
que no debe tener archivos de datos, mientras los docentes siguen trabajando:
cada archivo se copia de una foto de él, con sus números de registro, y la
copia se verifica y se compara con el origen. Un cambio que otra estación
guarda durante la copia está entero en ella o no está.

Ejemplo:
  kamo-datos respaldar --hacia /respaldos/2026-12-12 --datos /srv/escuela
)";

// --datos takes a CARPETA here and not an ORIGEN, so this verb is described for folders and not
// for a server. A backup that lacks a file the data folder has is refused, unless the files wanted
// are named: with KALIBRETA alone in the backup, a plain restaurar replaces nothing and "restaurar
// KALIBRETA" goes ahead. That is why the second example names the file.
constexpr std::string_view kRestaurar = R"(Uso: kamo-datos restaurar --desde CARPETA [ARCHIVO...] [--datos CARPETA]

Pone los archivos de datos del respaldo en CARPETA en lugar de los de la
carpeta de datos. Primero verifica el respaldo; luego reemplaza cada archivo
solo si ninguna estación lo tiene abierto (cierre KAMO en todas antes), sin
dejar nada del archivo anterior. Si una estación lo tiene abierto, se niega.

Restaura todos los archivos o ninguno: si al respaldo le falta un archivo que
la carpeta de datos tiene, lo dice y no reemplaza nada (así nunca quedan
archivos de dos momentos distintos). Para restaurar solo algunos, nómbrelos
(KALIBRETA, o KALIBRETA.TPS). Se niega si el respaldo es la misma carpeta o el
mismo archivo que los datos.

Un archivo de datos que es un enlace simbólico se restaura donde apunta: el
enlace queda. Los archivos reemplazados se guardan en una carpeta nueva dentro
de la carpeta de datos, antes-de-restaurar-AAAA-MM-DD-HHMMSS, que restaurar
nombra: para deshacer la restauración, restáurela a ella.

Ejemplos:
  kamo-datos restaurar --desde /respaldos/2026-12-12 --datos /srv/escuela
  kamo-datos restaurar --desde /srv/rescate KALIBRETA --datos /srv/escuela
)";

// The text lays out a sequence that depends on other verbs: rescatar into a new folder, verificar
// on that copy, then restaurar from it. If one file alone was rescued it must be named again when
// restoring, because restaurar refuses a folder that lacks files the data folder has. Keep the
// three texts in agreement when one of these rules changes.
constexpr std::string_view kRescatar = R"(Uso: kamo-datos rescatar --hacia CARPETA [ARCHIVO] [--datos ORIGEN]

Copia a archivos nuevos en CARPETA todos los registros que todavía se pueden
leer de los archivos de datos del origen (o solo de ARCHIVO), cada uno con su
número de registro y su memo, y lista cada registro que no pudo leer, con su
número y el motivo. Si una parte del archivo no se puede leer, sigue registro
por registro, así que también se salvan los registros que están después del
daño. El historial de cambios se copia igual, entrada por entrada, y rescatar
dice cuántas entradas copió y cuántas no pudo leer.

Los archivos del origen solo se leen: rescatar no escribe nada en ellos. Cierre
KAMO en todas las estaciones antes. CARPETA no debe tener archivos de datos:
rescatar nunca reemplaza un archivo. Termina con estado 0 solo si pudo copiar
todos los registros.

Después revise la copia con kamo-datos verificar --dir CARPETA y, si está bien,
póngala en lugar de los archivos dañados con kamo-datos restaurar --desde
CARPETA (si rescató solo ARCHIVO, nómbrelo también al restaurar).

Ejemplos:
  kamo-datos rescatar --hacia /srv/rescate --datos /srv/escuela
  kamo-datos rescatar KALIBRETA --hacia /srv/rescate --datos /srv/escuela
)";

// The sequences \xNN and \x1B reach the user as typed because the string is raw; in an ordinary
// literal \x1B would become the escape character itself. --registro is the internal number that
// verificar and rescatar report, not KAL:NRO_REGISTRO, and the text spends a long parenthesis on
// it because the two are easily mixed up. Both ends of the date range are included, so giving the
// same day twice selects that one day.
constexpr std::string_view kHistorial = R"(Uso: kamo-datos historial [ARCHIVO] [--registro N] [--materia N] [--legajo N] [--desde DD/MM/AAAA] [--hasta DD/MM/AAAA] [--csv] [--dir CARPETA]
     kamo-datos historial --desactivar ARCHIVO [--dir CARPETA]
     kamo-datos historial --activar ARCHIVO [--dir CARPETA]

Muestra el historial de cambios de un archivo de datos (KALIBRETA si no se
indica otro): una línea por cada campo que cambió, con la fecha y hora (UTC),
la estación (equipo y usuario del sistema), el operador (KAL:OPERADOR del
registro), el número de registro, la operación (alta, cambio o baja), el campo
y su valor antes → después. --registro elige un registro por su número
interno en el archivo (el que verificar y rescatar nombran, no
KAL:NRO_REGISTRO; para una línea por su KAL:NRO_REGISTRO use --csv y filtre la
columna de ese campo); --materia, las líneas de una materia; --legajo, las de
un alumno; --desde y --hasta, un intervalo de días (ambos incluidos; --desde no
puede ser posterior a --hasta). --csv lo escribe como CSV. Un carácter de
control en un valor o en lo que una estación dijo de sí misma se muestra
escrito como \xNN (\x1B por ejemplo), nunca tal cual.

Cada escritura que cambia un registro agrega su entrada en la misma
transacción; una que lo deja igual no agrega ninguna. En un servidor con los
permisos de kamo-datos permisos, el propio servidor escribe cada entrada: la
estación muestra entonces el usuario con que se conectó la PC (y el nombre
del docente, si cada uno tiene su rol) y su dirección, según el servidor, y
aparte lo que la PC informó de sí misma. El historial está activado para KALIBRETA desde su creación;
--desactivar y --activar lo cambian para un archivo.

Ejemplos:
  kamo-datos historial --materia 201 --desde 01/03/2026 --dir /srv/escuela
  kamo-datos historial --registro 17 --csv > cambios.csv
)";

// The role given to --docentes is here the one the teachers' PCs connect with, and it must exist
// beforehand; in docentes the same option names a group nobody logs in with, which is created if
// missing. The 30 seconds are for a session idle inside a transaction, when it may hold records
// others wait for, and the 5 seconds are the wait for a lock.
constexpr std::string_view kPermisos = R"(Uso: kamo-datos permisos --datos SERVIDOR --docentes ROL [--auditores ROL] [--inactividad SEGUNDOS]

Da a los roles de una escuela en un servidor PostgreSQL exactamente lo que
KAMO necesita, y hace que el propio servidor lo haga cumplir. Lo ejecuta el
dueño de la base de datos de la escuela; los roles los crea antes el
administrador del servidor (la orden no crea usuarios ni maneja contraseñas).

  --docentes ROL    el rol de las PC de los docentes: lee los tres archivos
                    y, en KALIBRETA, cambia solo la nota anual, la nota final,
                    el estado, KAL:INGRESO y KAL:OPERADOR de líneas que ya
                    existen. No agrega, borra ni renumera registros, no
                    escribe el historial y no toma tablas enteras.
  --auditores ROL   un rol de solo lectura que además lee el historial:
                    verificar, historial, exportar, planilla y respaldar.
  --inactividad S   cuántos segundos puede quedar una sesión de los docentes
                    inactiva dentro de una transacción (y con registros
                    tomados) antes de que el servidor la corte; 30 si no se
                    indica. Los bloqueos los espera hasta 5 segundos.

El servidor revisa cada cambio de un docente (la imagen del registro, sus
claves y su suma de control) y escribe él mismo el historial: su hora, el
usuario con que se conectó la PC y su dirección; lo que la PC dice de sí
misma queda aparte, como informado por la estación. Solo los dos roles (y el
dueño) pueden conectarse a la base de datos.

Puede ejecutarse otra vez cuando se quiera: quita lo que los roles tuvieran
de más (también la configuración que un rol se haya puesto a sí mismo) y da
de nuevo lo justo. Hágalo después de migrar. El servidor guarda los permisos
dados (tabla kamo_rights): una actualización del formato o reconstruir los
vuelve a dar por sí solos. Dice lo que dio. Los límites de sesión de un rol
solo los puede fijar un rol con CREATEROLE: si el dueño no lo tiene, la
orden da lo demás y muestra las líneas que el administrador debe ejecutar
una vez.

Ejemplo:
  kamo-datos permisos --datos postgresql://escuela1_duenio@servidor/escuela1 \
      --docentes escuela1_docentes --auditores escuela1_auditores
)";

// Ends by granting the same rights as permisos, so --auditores and --inactividad just refer to
// that help; a change to them there is a change here too. Its 15 minutes for an idle session are a
// different limit from the 30 seconds of --inactividad, which count inside a transaction. A first
// password lasts 7 days unless --dias gives another number from 1 to 30.
constexpr std::string_view kDocentes = R"(Uso: kamo-datos docentes --datos SERVIDOR --docentes GRUPO --hacia CLAVES.pdf [--auditores ROL] [--otra-clave DNI[,DNI...]] [--dias N] [--inactividad SEGUNDOS]

Da a cada docente de KAMaterias su propio rol en el servidor de la escuela,
con el que entra a KAMO con su D.N.I., su fecha de nacimiento y su
contraseña. Así cada cambio lleva el nombre de una persona, cada docente
cambia solo las líneas de sus materias y lee solo sus propios datos de
ingreso, y ninguna PC guarda una clave. Lo ejecuta el dueño de la base de
datos, que necesita CREATEROLE. Termina dando los permisos, como permisos.

  --docentes GRUPO  el grupo de los docentes, que tiene los permisos; nadie
                    entra con él. Si no existe, se crea. Si era el rol que
                    compartían las PC, deja de poder conectarse.
  --hacia CLAVES.pdf  donde se imprime una hoja por cada contraseña primera,
                    para entregarla en mano. La contraseña no se muestra en
                    ningún otro lado; si la hoja no se puede escribir, no se
                    cambia nada.
  --auditores ROL   como en permisos.
  --otra-clave DNI  da otra contraseña primera a esos docentes (la olvidaron
                    o venció). El administrador nunca conoce la que cada
                    docente elige.
  --dias N          cuántos días vale una contraseña primera: 7 si no se
                    indica, de 1 a 30. KAMO pide cambiarla al primer ingreso.
  --inactividad S   como en permisos.

Los roles se llaman como la base de datos y el D.N.I. (escuela1_docente_
20123456). Un docente que ya no está en KAMaterias no puede entrar más; su
rol queda, porque el historial lo nombra. Cada rol tiene a lo sumo 4
conexiones y 256 MB de archivos temporales (el dueño necesita también SET
sobre temp_file_limit); el servidor corta una orden a los 60 s y una sesión
inactiva a los 15 min (KAMO se vuelve a conectar solo). Puede ejecutarse otra vez cuando
se quiera: agrega a los docentes nuevos y dice lo que hizo.

Ejemplo:
  kamo-datos docentes --datos postgresql://escuela1_duenio@servidor/escuela1 \
      --docentes escuela1_docentes --auditores escuela1_auditores \
      --hacia claves.pdf
)";

// One constant serves both the LICENCIA section of the two manual pages and the end of --version,
// so an edit shows in all of them. It has to end with a line break, as versionText puts nothing
// after it.
constexpr std::string_view kLicence = R"(Copyright (C) 2026 Los autores de KAMO.
Licencia GPLv3+: GNU GPL versión 3 o posterior,
<https://www.gnu.org/licenses/gpl.html>.
Esto es software libre: usted es libre de modificarlo y redistribuirlo.
No hay NINGUNA GARANTÍA, hasta donde lo permite la ley.
)";

}  // namespace

// The Program is a static local, built on the first call and kept until the program ends, so
// callers may hold the reference. It cannot be a constexpr like the texts because it has vectors
// that are filled at run time. Its string_views point at literals, which outlive it.
const Program& kamo() {
  // The values follow the order of the members of Program. The empty braces stand for verbs and
  // cannot be dropped: Verb and Section both hold two string_views, so the list of sections would
  // then be taken as verbs without any error. The summary has no final period, as helpText adds
  // it. The name also gives the manual's file name, kamo.1.
  static const Program p{"kamo",
                         "registra las notas anuales de los alumnos e imprime la planilla de cada materia",
                         kKamo,
                         {},
                         {{"EJEMPLOS", kKamoExamples},
                          {"ESTADO DE SALIDA", kKamoExit},
                          {"ARCHIVOS", kKamoFiles},
                          {"ENTORNO", kKamoEnvironment},
                          {"LICENCIA", kLicence},
                          {"VÉASE TAMBIÉN", "kamo-datos(1)\n"}}};
  return p;
}

// Built once like kamo(), and here the lasting storage matters more: datosVerb hands out pointers
// into its verbs vector. They stay valid because the object is const and the vector does not grow
// after it is built.
const Program& datos() {
  // The entries pair a verb's name with its text by hand, in the order of the list in kDatos.
  // Swapping two constants would still compile and show the wrong help. The names are written as
  // typed on the command line, so "boletin" has no accent.
  static const Program p{"kamo-datos",
                         "carga, exporta, verifica y repara los archivos de datos de KAMO",
                         kDatos,
                         {{"importar", kImportar},
                          {"exportar", kExportar},
                          {"verificar", kVerificar},
                          {"reconstruir", kReconstruir},
                          {"demo", kDemo},
                          {"planilla", kPlanilla},
                          {"resumen", kResumen},
                          {"boletin", kBoletin},
                          {"migrar", kMigrar},
                          {"respaldar", kRespaldar},
                          {"restaurar", kRestaurar},
                          {"rescatar", kRescatar},
                          {"historial", kHistorial},
                          {"permisos", kPermisos},
                          {"docentes", kDocentes}},
                         {{"ESTADO DE SALIDA", kDatosExit},
                          {"ENTORNO", kDatosEnvironment},
                          {"ARCHIVOS", kDatosFiles},
                          {"LICENCIA", kLicence},
                          {"VÉASE TAMBIÉN", "kamo(1)\n"}}};
  return p;
}

// Goes through the verbs in order and compares whole names byte by byte. "boletin" is found, while
// "Boletin", "boletín" and an empty name are not, and give null.
const Verb* datosVerb(std::string_view name) {
  // The loop variable is a reference, so the address returned is that of the element in the static
  // vector. With a copy it would point at a local that is gone on return.
  for (const Verb& v : datos().verbs)
    if (v.name == name) return &v;
  // Null is the ordinary answer for a word that is not a verb, so a caller has to test the result
  // before reading its text.
  return nullptr;
}

// Uses the name, the summary and the main text; verbs and the further sections are left out. For
// kamo-datos the result starts with "kamo-datos: carga, exporta, ... de KAMO.", then a blank line,
// then "Uso:".
std::string helpText(const Program& p) {
  // The pieces are made into std::string because a string_view cannot be joined with + to a
  // literal here. The period and the blank line come from this expression, so a summary that ended
  // in its own period would show two.
  return std::string(p.name) + ": " + std::string(p.summary) + ".\n\n" + std::string(p.text);
}

// The number comes from kVersion, so both programs report the same version. The name is used as
// given, without checking that it is one of the two programs.
std::string versionLine(std::string_view program) { return std::string(program) + " " + kVersion + "\n"; }

std::string versionText(std::string_view program) { return versionLine(program) + std::string(kLicence); }

}  // namespace kamo::help
