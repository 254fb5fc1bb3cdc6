/*
 * Describes the layout of the three tables and holds the record buffers that go with them.
 * Constant field tables give the label, type, offset and size of the members of a record struct,
 * and key tables refer to those fields by index. A FileDesc ties both to a file name, a record
 * length and a memo, and the file managers in the dictionary read it to open the file, add the
 * keys and bind the fields. The buffers are thread_local, and clear() resets one through its
 * descriptor, so struct, field table and descriptor have to change together.
 */
#include "dictionary/records.h"

#include <cstring>
#include <stdexcept>

namespace {

// The index of a field by its label, resolved at compile time: a key that
// names a field that does not exist does not compile.
template <std::size_t N>
consteval std::uint16_t field(const store::FieldDesc (&fields)[N], std::string_view label) {
  // Linear search that returns the position of the first match, so if a label were listed twice
  // the later entry could not be reached through this function. N is deduced from the array, so
  // the bound follows the table when rows are added. For example, looking up KAM:COD_PROFESOR in
  // kKAMFields passes over six entries and returns 6. The search costs nothing at run time,
  // because consteval forces it to finish during compilation.
  for (std::size_t i = 0; i < N; ++i)
    if (fields[i].label == label) return static_cast<std::uint16_t>(i);
  // Never thrown in the running program. Reaching a throw means the call is not a constant
  // expression, and a consteval call must be one, so the compiler rejects the key that used the
  // label. The match is exact, so a missing prefix, a different letter case or a stray space in a
  // label is enough to end up here.
  throw std::logic_error("unknown field");
}

// Lists the 27 fields of KAM_RECORD, numbered 0 to 26 by position. Offset and size are taken from
// the struct itself, so resizing a member updates its row, but a new member needs a row of its own
// before BindFields can bind it. BindFields adds the offset to the pointer from image(), so that
// pointer has to be the address the offsets are counted from. The type is written by hand and
// nothing here checks it against the member. OBJETIVO is left out because it is the memo, which is
// described in the FileDesc and bound separately.
constexpr store::FieldDesc kKAMFields[] = {
    {"KAM:NRO_REGISTRO", store::FieldType::Long, offsetof(KAM_RECORD, NRO_REGISTRO), sizeof(KAM_RECORD::NRO_REGISTRO)},
    {"KAM:NRO_ORDEN", store::FieldType::Short, offsetof(KAM_RECORD, NRO_ORDEN), sizeof(KAM_RECORD::NRO_ORDEN)},
    {"KAM:MATERIA", store::FieldType::String, offsetof(KAM_RECORD, MATERIA), sizeof(KAM_RECORD::MATERIA)},
    {"KAM:BILINGUE_MATERIA", store::FieldType::String, offsetof(KAM_RECORD, BILINGUE_MATERIA), sizeof(KAM_RECORD::BILINGUE_MATERIA)},
    {"KAM:TIPO", store::FieldType::String, offsetof(KAM_RECORD, TIPO), sizeof(KAM_RECORD::TIPO)},
    {"KAM:TIPO_LENGUAJE", store::FieldType::String, offsetof(KAM_RECORD, TIPO_LENGUAJE), sizeof(KAM_RECORD::TIPO_LENGUAJE)},
    {"KAM:COD_PROFESOR", store::FieldType::Long, offsetof(KAM_RECORD, COD_PROFESOR), sizeof(KAM_RECORD::COD_PROFESOR)},
    {"KAM:PROFESOR", store::FieldType::String, offsetof(KAM_RECORD, PROFESOR), sizeof(KAM_RECORD::PROFESOR)},
    {"KAM:COD_CURSO", store::FieldType::Long, offsetof(KAM_RECORD, COD_CURSO), sizeof(KAM_RECORD::COD_CURSO)},
    {"KAM:SEXO", store::FieldType::String, offsetof(KAM_RECORD, SEXO), sizeof(KAM_RECORD::SEXO)},
    {"KAM:HORAS", store::FieldType::Decimal, offsetof(KAM_RECORD, HORAS), sizeof(KAM_RECORD::HORAS)},
    {"KAM:SINPROMEDIO", store::FieldType::String, offsetof(KAM_RECORD, SINPROMEDIO), sizeof(KAM_RECORD::SINPROMEDIO)},
    {"KAM:PROMEDIOGRAL", store::FieldType::String, offsetof(KAM_RECORD, PROMEDIOGRAL), sizeof(KAM_RECORD::PROMEDIOGRAL)},
    {"KAM:VINCULANTE", store::FieldType::String, offsetof(KAM_RECORD, VINCULANTE), sizeof(KAM_RECORD::VINCULANTE)},
    {"KAM:CONTENIDOSACTITUDINALES", store::FieldType::String, offsetof(KAM_RECORD, CONTENIDOSACTITUDINALES), sizeof(KAM_RECORD::CONTENIDOSACTITUDINALES)},
    {"KAM:INTEGRADORA", store::FieldType::String, offsetof(KAM_RECORD, INTEGRADORA), sizeof(KAM_RECORD::INTEGRADORA)},
    {"KAM:MATERIASCORRELATIVAS", store::FieldType::String, offsetof(KAM_RECORD, MATERIASCORRELATIVAS), sizeof(KAM_RECORD::MATERIASCORRELATIVAS)},
    {"KAM:PROMEDIAEN", store::FieldType::Long, offsetof(KAM_RECORD, PROMEDIAEN), sizeof(KAM_RECORD::PROMEDIAEN)},
    {"KAM:CANTIDADMATEPROM", store::FieldType::Short, offsetof(KAM_RECORD, CANTIDADMATEPROM), sizeof(KAM_RECORD::CANTIDADMATEPROM)},
    {"KAM:CICLO", store::FieldType::String, offsetof(KAM_RECORD, CICLO), sizeof(KAM_RECORD::CICLO)},
    {"KAM:CURSO", store::FieldType::Short, offsetof(KAM_RECORD, CURSO), sizeof(KAM_RECORD::CURSO)},
    {"KAM:DIVISION", store::FieldType::String, offsetof(KAM_RECORD, DIVISION), sizeof(KAM_RECORD::DIVISION)},
    {"KAM:ESPECIALIDAD", store::FieldType::String, offsetof(KAM_RECORD, ESPECIALIDAD), sizeof(KAM_RECORD::ESPECIALIDAD)},
    {"KAM:TURNO", store::FieldType::String, offsetof(KAM_RECORD, TURNO), sizeof(KAM_RECORD::TURNO)},
    {"KAM:MAIL_PEN_DRIVE", store::FieldType::String, offsetof(KAM_RECORD, MAIL_PEN_DRIVE), sizeof(KAM_RECORD::MAIL_PEN_DRIVE)},
    {"KAM:DNI_DOCENTE", store::FieldType::Long, offsetof(KAM_RECORD, DNI_DOCENTE), sizeof(KAM_RECORD::DNI_DOCENTE)},
    {"KAM:KAP_FECHANAC", store::FieldType::Date, offsetof(KAM_RECORD, KAP_FECHANAC), sizeof(KAM_RECORD::KAP_FECHANAC)},
};

// A key holds field indexes in order of significance, then the number of components, then its
// flags. KAM:CLAVE_PROFESOR resolves to fields 6 and 2 with a count of 2, and
// KAM:CLAVE_CURSO_ORDEN_CODIGO to 8, 1 and 0 with a count of 3. The count is typed by hand, so it
// must be changed whenever a component is added or removed. No key here is primary and all of them
// accept duplicates, KAM:CLAVE_PRINCIPAL included, so these keys do not stop two records from
// having the same NRO_REGISTRO.
constexpr store::KeyDesc kKAMKeys[] = {
    {"KAM:CLAVE_PRINCIPAL", {{{field(kKAMFields, "KAM:NRO_REGISTRO"), false}}}, 1, /*dup*/ true, /*opt*/ true, /*nocase*/ true, /*primary*/ false},
    {"KAM:CLAVE_CURSO", {{{field(kKAMFields, "KAM:COD_CURSO"), false}}}, 1, /*dup*/ true, /*opt*/ true, /*nocase*/ false, /*primary*/ false},
    {"KAM:CLAVE_PROFESOR", {{{field(kKAMFields, "KAM:COD_PROFESOR"), false}, {field(kKAMFields, "KAM:MATERIA"), false}}}, 2, /*dup*/ true, /*opt*/ true, /*nocase*/ false, /*primary*/ false},
    {"KAM:CLAVE_ALFA", {{{field(kKAMFields, "KAM:MATERIA"), false}}}, 1, /*dup*/ true, /*opt*/ true, /*nocase*/ false, /*primary*/ false},
    {"KAM:CLAVE_PROFESOR_CURSO", {{{field(kKAMFields, "KAM:COD_PROFESOR"), false}, {field(kKAMFields, "KAM:COD_CURSO"), false}}}, 2, /*dup*/ true, /*opt*/ true, /*nocase*/ false, /*primary*/ false},
    {"KAM:CLAVE_MATERIA_SEXO", {{{field(kKAMFields, "KAM:MATERIA"), false}, {field(kKAMFields, "KAM:SEXO"), false}}}, 2, /*dup*/ true, /*opt*/ true, /*nocase*/ false, /*primary*/ false},
    {"KAM:CLAVE_CURSO_ORDEN_CODIGO", {{{field(kKAMFields, "KAM:COD_CURSO"), false}, {field(kKAMFields, "KAM:NRO_ORDEN"), false}, {field(kKAMFields, "KAM:NRO_REGISTRO"), false}}}, 3, /*dup*/ true, /*opt*/ true, /*nocase*/ true, /*primary*/ false},
    {"KAM:CLAVE_PROMEDIA", {{{field(kKAMFields, "KAM:PROMEDIAEN"), false}, {field(kKAMFields, "KAM:NRO_REGISTRO"), false}}}, 2, /*dup*/ true, /*opt*/ true, /*nocase*/ true, /*primary*/ false},
    {"KAM:CLAVE_CURSO_MATERIA", {{{field(kKAMFields, "KAM:COD_CURSO"), false}, {field(kKAMFields, "KAM:MATERIA"), false}}}, 2, /*dup*/ true, /*opt*/ true, /*nocase*/ true, /*primary*/ false},
    {"KAM:CLAVE_CODMATERIA_CODPROFESOR", {{{field(kKAMFields, "KAM:NRO_REGISTRO"), false}, {field(kKAMFields, "KAM:COD_PROFESOR"), false}}}, 2, /*dup*/ true, /*opt*/ true, /*nocase*/ false, /*primary*/ false},
    {"KAM:CLAVE_DNI_PROFESOR", {{{field(kKAMFields, "KAM:DNI_DOCENTE"), false}}}, 1, /*dup*/ true, /*opt*/ true, /*nocase*/ true, /*primary*/ false},
};

// Lists the eight fields of KAAP_RECORD, numbered 0 to 7. COD_MATERIA is field 1 and MATERIAS is
// field 5; most keys of this table are built on one or both of them. Inserting a row moves the
// numbers of the rows after it, but the keys follow by themselves at the next build, because they
// look their fields up by label. APRENDIZAJE_TRABAJO is the memo and therefore has no row.
constexpr store::FieldDesc kKAAPFields[] = {
    {"KAAP:NRO_REGISTRO", store::FieldType::Long, offsetof(KAAP_RECORD, NRO_REGISTRO), sizeof(KAAP_RECORD::NRO_REGISTRO)},
    {"KAAP:COD_MATERIA", store::FieldType::Long, offsetof(KAAP_RECORD, COD_MATERIA), sizeof(KAAP_RECORD::COD_MATERIA)},
    {"KAAP:COD_CURSO", store::FieldType::Long, offsetof(KAAP_RECORD, COD_CURSO), sizeof(KAAP_RECORD::COD_CURSO)},
    {"KAAP:COD_DOCENTE", store::FieldType::Long, offsetof(KAAP_RECORD, COD_DOCENTE), sizeof(KAAP_RECORD::COD_DOCENTE)},
    {"KAAP:NRO_ORDEN", store::FieldType::Short, offsetof(KAAP_RECORD, NRO_ORDEN), sizeof(KAAP_RECORD::NRO_ORDEN)},
    {"KAAP:MATERIAS", store::FieldType::String, offsetof(KAAP_RECORD, MATERIAS), sizeof(KAAP_RECORD::MATERIAS)},
    {"KAAP:DOCENTE", store::FieldType::String, offsetof(KAAP_RECORD, DOCENTE), sizeof(KAAP_RECORD::DOCENTE)},
    {"KAAP:CONTENIDO_PRIORIZADO", store::FieldType::String, offsetof(KAAP_RECORD, CONTENIDO_PRIORIZADO), sizeof(KAAP_RECORD::CONTENIDO_PRIORIZADO)},
};

// Go by the components and not by the key names: several names mention LEGAJO, ALUALFA or ESTADO,
// yet the record has no such field. Four keys consist of COD_MATERIA alone, two with nocase set
// and two without, and they remain separate entries with their own numbers, 2, 5, 6 and 9.
// Removing one as a duplicate would shift the numbers of the keys after it, which UseFile takes
// from the position in this table. KAAP:CLAVE_PRIMARIA is the primary key and the one entry that
// refuses duplicates.
constexpr store::KeyDesc kKAAPKeys[] = {
    {"KAAP:CLAVE_PRIMARIA", {{{field(kKAAPFields, "KAAP:NRO_REGISTRO"), false}}}, 1, /*dup*/ false, /*opt*/ true, /*nocase*/ false, /*primary*/ true},
    {"KAAP:CLAVE_LEGAJO_ORDEN_MATERIA", {{{field(kKAAPFields, "KAAP:NRO_ORDEN"), false}, {field(kKAAPFields, "KAAP:COD_MATERIA"), false}}}, 2, /*dup*/ true, /*opt*/ true, /*nocase*/ false, /*primary*/ false},
    {"KAAP:CLAVE_COD_MATERIA", {{{field(kKAAPFields, "KAAP:COD_MATERIA"), false}}}, 1, /*dup*/ true, /*opt*/ true, /*nocase*/ false, /*primary*/ false},
    {"KAAP:CLAVE_ALFA_MATERIAS", {{{field(kKAAPFields, "KAAP:MATERIAS"), false}, {field(kKAAPFields, "KAAP:COD_MATERIA"), false}}}, 2, /*dup*/ true, /*opt*/ true, /*nocase*/ false, /*primary*/ false},
    {"KAAP:CLAVE_MATERIA_REGISTRO_LEGAJO", {{{field(kKAAPFields, "KAAP:COD_MATERIA"), false}, {field(kKAAPFields, "KAAP:NRO_REGISTRO"), false}}}, 2, /*dup*/ true, /*opt*/ true, /*nocase*/ false, /*primary*/ false},
    {"KAAP:CLAVE_MATERIA_LEGAJO", {{{field(kKAAPFields, "KAAP:COD_MATERIA"), false}}}, 1, /*dup*/ true, /*opt*/ true, /*nocase*/ true, /*primary*/ false},
    {"KAAP:CLAVE_CODMATERIA_ALUALFA", {{{field(kKAAPFields, "KAAP:COD_MATERIA"), false}}}, 1, /*dup*/ true, /*opt*/ true, /*nocase*/ false, /*primary*/ false},
    {"KAAP:CLAVE_LEGAJO_ESTADO_ORDEN_CMATERIA", {{{field(kKAAPFields, "KAAP:NRO_ORDEN"), false}, {field(kKAAPFields, "KAAP:COD_MATERIA"), false}}}, 2, /*dup*/ true, /*opt*/ true, /*nocase*/ true, /*primary*/ false},
    {"KAAP:CLAVE_ALFAMAGERIA_LEGAJO", {{{field(kKAAPFields, "KAAP:MATERIAS"), false}}}, 1, /*dup*/ true, /*opt*/ true, /*nocase*/ true, /*primary*/ false},
    {"KAAP:CLAVE_LEGAJO_COD_MATERIA", {{{field(kKAAPFields, "KAAP:COD_MATERIA"), false}}}, 1, /*dup*/ true, /*opt*/ true, /*nocase*/ true, /*primary*/ false},
};

// Lists the 131 fields of KAL_RECORD, numbered 0 to 130. Numbered groups sit in unbroken runs, so
// an index can be worked out by hand when debugging a key: ETAPA1 to ETAPA30 are fields 8 to 37,
// CUALIFICA1 to CUALIFICA20 are 48 to 67, and EXTRA1 to EXTRA20 are 72 to 91. Similar names do not
// imply the same type. FINAL and the three FINALETAPA fields are Decimal, while FINAL1 to FINAL3
// and FINALANUAL are String, so check the row before reading a value. The label KAL:ETADO is
// spelled that way in the keys as well.
constexpr store::FieldDesc kKALFields[] = {
    {"KAL:NRO_REGISTRO", store::FieldType::Long, offsetof(KAL_RECORD, NRO_REGISTRO), sizeof(KAL_RECORD::NRO_REGISTRO)},
    {"KAL:NRO_LEGAJO", store::FieldType::Long, offsetof(KAL_RECORD, NRO_LEGAJO), sizeof(KAL_RECORD::NRO_LEGAJO)},
    {"KAL:NRO_ORDEN", store::FieldType::Short, offsetof(KAL_RECORD, NRO_ORDEN), sizeof(KAL_RECORD::NRO_ORDEN)},
    {"KAL:SEXO", store::FieldType::String, offsetof(KAL_RECORD, SEXO), sizeof(KAL_RECORD::SEXO)},
    {"KAL:ALUMNO", store::FieldType::String, offsetof(KAL_RECORD, ALUMNO), sizeof(KAL_RECORD::ALUMNO)},
    {"KAL:COD_MATERIA", store::FieldType::Long, offsetof(KAL_RECORD, COD_MATERIA), sizeof(KAL_RECORD::COD_MATERIA)},
    {"KAL:MATERIAS", store::FieldType::String, offsetof(KAL_RECORD, MATERIAS), sizeof(KAL_RECORD::MATERIAS)},
    {"KAL:CAMPO", store::FieldType::String, offsetof(KAL_RECORD, CAMPO), sizeof(KAL_RECORD::CAMPO)},
    {"KAL:ETAPA1", store::FieldType::Decimal, offsetof(KAL_RECORD, ETAPA1), sizeof(KAL_RECORD::ETAPA1)},
    {"KAL:ETAPA2", store::FieldType::Decimal, offsetof(KAL_RECORD, ETAPA2), sizeof(KAL_RECORD::ETAPA2)},
    {"KAL:ETAPA3", store::FieldType::Decimal, offsetof(KAL_RECORD, ETAPA3), sizeof(KAL_RECORD::ETAPA3)},
    {"KAL:ETAPA4", store::FieldType::Decimal, offsetof(KAL_RECORD, ETAPA4), sizeof(KAL_RECORD::ETAPA4)},
    {"KAL:ETAPA5", store::FieldType::Decimal, offsetof(KAL_RECORD, ETAPA5), sizeof(KAL_RECORD::ETAPA5)},
    {"KAL:ETAPA6", store::FieldType::Decimal, offsetof(KAL_RECORD, ETAPA6), sizeof(KAL_RECORD::ETAPA6)},
    {"KAL:ETAPA7", store::FieldType::Decimal, offsetof(KAL_RECORD, ETAPA7), sizeof(KAL_RECORD::ETAPA7)},
    {"KAL:ETAPA8", store::FieldType::Decimal, offsetof(KAL_RECORD, ETAPA8), sizeof(KAL_RECORD::ETAPA8)},
    {"KAL:ETAPA9", store::FieldType::Decimal, offsetof(KAL_RECORD, ETAPA9), sizeof(KAL_RECORD::ETAPA9)},
    {"KAL:ETAPA10", store::FieldType::Decimal, offsetof(KAL_RECORD, ETAPA10), sizeof(KAL_RECORD::ETAPA10)},
    {"KAL:ETAPA11", store::FieldType::Decimal, offsetof(KAL_RECORD, ETAPA11), sizeof(KAL_RECORD::ETAPA11)},
    {"KAL:ETAPA12", store::FieldType::Decimal, offsetof(KAL_RECORD, ETAPA12), sizeof(KAL_RECORD::ETAPA12)},
    {"KAL:ETAPA13", store::FieldType::Decimal, offsetof(KAL_RECORD, ETAPA13), sizeof(KAL_RECORD::ETAPA13)},
    {"KAL:ETAPA14", store::FieldType::Decimal, offsetof(KAL_RECORD, ETAPA14), sizeof(KAL_RECORD::ETAPA14)},
    {"KAL:ETAPA15", store::FieldType::Decimal, offsetof(KAL_RECORD, ETAPA15), sizeof(KAL_RECORD::ETAPA15)},
    {"KAL:ETAPA16", store::FieldType::Decimal, offsetof(KAL_RECORD, ETAPA16), sizeof(KAL_RECORD::ETAPA16)},
    {"KAL:ETAPA17", store::FieldType::Decimal, offsetof(KAL_RECORD, ETAPA17), sizeof(KAL_RECORD::ETAPA17)},
    {"KAL:ETAPA18", store::FieldType::Decimal, offsetof(KAL_RECORD, ETAPA18), sizeof(KAL_RECORD::ETAPA18)},
    {"KAL:ETAPA19", store::FieldType::Decimal, offsetof(KAL_RECORD, ETAPA19), sizeof(KAL_RECORD::ETAPA19)},
    {"KAL:ETAPA20", store::FieldType::Decimal, offsetof(KAL_RECORD, ETAPA20), sizeof(KAL_RECORD::ETAPA20)},
    {"KAL:ETAPA21", store::FieldType::Decimal, offsetof(KAL_RECORD, ETAPA21), sizeof(KAL_RECORD::ETAPA21)},
    {"KAL:ETAPA22", store::FieldType::Decimal, offsetof(KAL_RECORD, ETAPA22), sizeof(KAL_RECORD::ETAPA22)},
    {"KAL:ETAPA23", store::FieldType::Decimal, offsetof(KAL_RECORD, ETAPA23), sizeof(KAL_RECORD::ETAPA23)},
    {"KAL:ETAPA24", store::FieldType::Decimal, offsetof(KAL_RECORD, ETAPA24), sizeof(KAL_RECORD::ETAPA24)},
    {"KAL:ETAPA25", store::FieldType::Decimal, offsetof(KAL_RECORD, ETAPA25), sizeof(KAL_RECORD::ETAPA25)},
    {"KAL:ETAPA26", store::FieldType::Decimal, offsetof(KAL_RECORD, ETAPA26), sizeof(KAL_RECORD::ETAPA26)},
    {"KAL:ETAPA27", store::FieldType::Decimal, offsetof(KAL_RECORD, ETAPA27), sizeof(KAL_RECORD::ETAPA27)},
    {"KAL:ETAPA28", store::FieldType::Decimal, offsetof(KAL_RECORD, ETAPA28), sizeof(KAL_RECORD::ETAPA28)},
    {"KAL:ETAPA29", store::FieldType::Decimal, offsetof(KAL_RECORD, ETAPA29), sizeof(KAL_RECORD::ETAPA29)},
    {"KAL:ETAPA30", store::FieldType::Decimal, offsetof(KAL_RECORD, ETAPA30), sizeof(KAL_RECORD::ETAPA30)},
    {"KAL:PRONOSTICO1", store::FieldType::Decimal, offsetof(KAL_RECORD, PRONOSTICO1), sizeof(KAL_RECORD::PRONOSTICO1)},
    {"KAL:PRONOSTICO2", store::FieldType::Decimal, offsetof(KAL_RECORD, PRONOSTICO2), sizeof(KAL_RECORD::PRONOSTICO2)},
    {"KAL:PRONOSTICO3", store::FieldType::Decimal, offsetof(KAL_RECORD, PRONOSTICO3), sizeof(KAL_RECORD::PRONOSTICO3)},
    {"KAL:FINALETAPAI", store::FieldType::Decimal, offsetof(KAL_RECORD, FINALETAPAI), sizeof(KAL_RECORD::FINALETAPAI)},
    {"KAL:FINALETAPAII", store::FieldType::Decimal, offsetof(KAL_RECORD, FINALETAPAII), sizeof(KAL_RECORD::FINALETAPAII)},
    {"KAL:FINALETAPAIII", store::FieldType::Decimal, offsetof(KAL_RECORD, FINALETAPAIII), sizeof(KAL_RECORD::FINALETAPAIII)},
    {"KAL:EVALUACION_ANUAL", store::FieldType::Decimal, offsetof(KAL_RECORD, EVALUACION_ANUAL), sizeof(KAL_RECORD::EVALUACION_ANUAL)},
    {"KAL:DICIEMBRE", store::FieldType::Decimal, offsetof(KAL_RECORD, DICIEMBRE), sizeof(KAL_RECORD::DICIEMBRE)},
    {"KAL:MARZO", store::FieldType::Decimal, offsetof(KAL_RECORD, MARZO), sizeof(KAL_RECORD::MARZO)},
    {"KAL:FINAL", store::FieldType::Decimal, offsetof(KAL_RECORD, FINAL), sizeof(KAL_RECORD::FINAL)},
    {"KAL:CUALIFICA1", store::FieldType::String, offsetof(KAL_RECORD, CUALIFICA1), sizeof(KAL_RECORD::CUALIFICA1)},
    {"KAL:CUALIFICA2", store::FieldType::String, offsetof(KAL_RECORD, CUALIFICA2), sizeof(KAL_RECORD::CUALIFICA2)},
    {"KAL:CUALIFICA3", store::FieldType::String, offsetof(KAL_RECORD, CUALIFICA3), sizeof(KAL_RECORD::CUALIFICA3)},
    {"KAL:CUALIFICA4", store::FieldType::String, offsetof(KAL_RECORD, CUALIFICA4), sizeof(KAL_RECORD::CUALIFICA4)},
    {"KAL:CUALIFICA5", store::FieldType::String, offsetof(KAL_RECORD, CUALIFICA5), sizeof(KAL_RECORD::CUALIFICA5)},
    {"KAL:CUALIFICA6", store::FieldType::String, offsetof(KAL_RECORD, CUALIFICA6), sizeof(KAL_RECORD::CUALIFICA6)},
    {"KAL:CUALIFICA7", store::FieldType::String, offsetof(KAL_RECORD, CUALIFICA7), sizeof(KAL_RECORD::CUALIFICA7)},
    {"KAL:CUALIFICA8", store::FieldType::String, offsetof(KAL_RECORD, CUALIFICA8), sizeof(KAL_RECORD::CUALIFICA8)},
    {"KAL:CUALIFICA9", store::FieldType::String, offsetof(KAL_RECORD, CUALIFICA9), sizeof(KAL_RECORD::CUALIFICA9)},
    {"KAL:CUALIFICA10", store::FieldType::String, offsetof(KAL_RECORD, CUALIFICA10), sizeof(KAL_RECORD::CUALIFICA10)},
    {"KAL:CUALIFICA11", store::FieldType::String, offsetof(KAL_RECORD, CUALIFICA11), sizeof(KAL_RECORD::CUALIFICA11)},
    {"KAL:CUALIFICA12", store::FieldType::String, offsetof(KAL_RECORD, CUALIFICA12), sizeof(KAL_RECORD::CUALIFICA12)},
    {"KAL:CUALIFICA13", store::FieldType::String, offsetof(KAL_RECORD, CUALIFICA13), sizeof(KAL_RECORD::CUALIFICA13)},
    {"KAL:CUALIFICA14", store::FieldType::String, offsetof(KAL_RECORD, CUALIFICA14), sizeof(KAL_RECORD::CUALIFICA14)},
    {"KAL:CUALIFICA15", store::FieldType::String, offsetof(KAL_RECORD, CUALIFICA15), sizeof(KAL_RECORD::CUALIFICA15)},
    {"KAL:CUALIFICA16", store::FieldType::String, offsetof(KAL_RECORD, CUALIFICA16), sizeof(KAL_RECORD::CUALIFICA16)},
    {"KAL:CUALIFICA17", store::FieldType::String, offsetof(KAL_RECORD, CUALIFICA17), sizeof(KAL_RECORD::CUALIFICA17)},
    {"KAL:CUALIFICA18", store::FieldType::String, offsetof(KAL_RECORD, CUALIFICA18), sizeof(KAL_RECORD::CUALIFICA18)},
    {"KAL:CUALIFICA19", store::FieldType::String, offsetof(KAL_RECORD, CUALIFICA19), sizeof(KAL_RECORD::CUALIFICA19)},
    {"KAL:CUALIFICA20", store::FieldType::String, offsetof(KAL_RECORD, CUALIFICA20), sizeof(KAL_RECORD::CUALIFICA20)},
    {"KAL:FINAL1", store::FieldType::String, offsetof(KAL_RECORD, FINAL1), sizeof(KAL_RECORD::FINAL1)},
    {"KAL:FINAL2", store::FieldType::String, offsetof(KAL_RECORD, FINAL2), sizeof(KAL_RECORD::FINAL2)},
    {"KAL:FINAL3", store::FieldType::String, offsetof(KAL_RECORD, FINAL3), sizeof(KAL_RECORD::FINAL3)},
    {"KAL:FINALANUAL", store::FieldType::String, offsetof(KAL_RECORD, FINALANUAL), sizeof(KAL_RECORD::FINALANUAL)},
    {"KAL:EXTRA1", store::FieldType::Decimal, offsetof(KAL_RECORD, EXTRA1), sizeof(KAL_RECORD::EXTRA1)},
    {"KAL:EXTRA2", store::FieldType::Decimal, offsetof(KAL_RECORD, EXTRA2), sizeof(KAL_RECORD::EXTRA2)},
    {"KAL:EXTRA3", store::FieldType::Decimal, offsetof(KAL_RECORD, EXTRA3), sizeof(KAL_RECORD::EXTRA3)},
    {"KAL:EXTRA4", store::FieldType::Decimal, offsetof(KAL_RECORD, EXTRA4), sizeof(KAL_RECORD::EXTRA4)},
    {"KAL:EXTRA5", store::FieldType::Decimal, offsetof(KAL_RECORD, EXTRA5), sizeof(KAL_RECORD::EXTRA5)},
    {"KAL:EXTRA6", store::FieldType::Decimal, offsetof(KAL_RECORD, EXTRA6), sizeof(KAL_RECORD::EXTRA6)},
    {"KAL:EXTRA7", store::FieldType::Decimal, offsetof(KAL_RECORD, EXTRA7), sizeof(KAL_RECORD::EXTRA7)},
    {"KAL:EXTRA8", store::FieldType::Decimal, offsetof(KAL_RECORD, EXTRA8), sizeof(KAL_RECORD::EXTRA8)},
    {"KAL:EXTRA9", store::FieldType::Decimal, offsetof(KAL_RECORD, EXTRA9), sizeof(KAL_RECORD::EXTRA9)},
    {"KAL:EXTRA10", store::FieldType::Decimal, offsetof(KAL_RECORD, EXTRA10), sizeof(KAL_RECORD::EXTRA10)},
    {"KAL:EXTRA11", store::FieldType::Decimal, offsetof(KAL_RECORD, EXTRA11), sizeof(KAL_RECORD::EXTRA11)},
    {"KAL:EXTRA12", store::FieldType::Decimal, offsetof(KAL_RECORD, EXTRA12), sizeof(KAL_RECORD::EXTRA12)},
    {"KAL:EXTRA13", store::FieldType::Decimal, offsetof(KAL_RECORD, EXTRA13), sizeof(KAL_RECORD::EXTRA13)},
    {"KAL:EXTRA14", store::FieldType::Decimal, offsetof(KAL_RECORD, EXTRA14), sizeof(KAL_RECORD::EXTRA14)},
    {"KAL:EXTRA15", store::FieldType::Decimal, offsetof(KAL_RECORD, EXTRA15), sizeof(KAL_RECORD::EXTRA15)},
    {"KAL:EXTRA16", store::FieldType::Decimal, offsetof(KAL_RECORD, EXTRA16), sizeof(KAL_RECORD::EXTRA16)},
    {"KAL:EXTRA17", store::FieldType::Decimal, offsetof(KAL_RECORD, EXTRA17), sizeof(KAL_RECORD::EXTRA17)},
    {"KAL:EXTRA18", store::FieldType::Decimal, offsetof(KAL_RECORD, EXTRA18), sizeof(KAL_RECORD::EXTRA18)},
    {"KAL:EXTRA19", store::FieldType::Decimal, offsetof(KAL_RECORD, EXTRA19), sizeof(KAL_RECORD::EXTRA19)},
    {"KAL:EXTRA20", store::FieldType::Decimal, offsetof(KAL_RECORD, EXTRA20), sizeof(KAL_RECORD::EXTRA20)},
    {"KAL:ETADO", store::FieldType::String, offsetof(KAL_RECORD, ETADO), sizeof(KAL_RECORD::ETADO)},
    {"KAL:FECHA_OPERACION", store::FieldType::Date, offsetof(KAL_RECORD, FECHA_OPERACION), sizeof(KAL_RECORD::FECHA_OPERACION)},
    {"KAL:FECHA1", store::FieldType::Date, offsetof(KAL_RECORD, FECHA1), sizeof(KAL_RECORD::FECHA1)},
    {"KAL:FECHA2", store::FieldType::Date, offsetof(KAL_RECORD, FECHA2), sizeof(KAL_RECORD::FECHA2)},
    {"KAL:FECHA3", store::FieldType::Date, offsetof(KAL_RECORD, FECHA3), sizeof(KAL_RECORD::FECHA3)},
    {"KAL:FECHA4", store::FieldType::Date, offsetof(KAL_RECORD, FECHA4), sizeof(KAL_RECORD::FECHA4)},
    {"KAL:FECHA5", store::FieldType::Date, offsetof(KAL_RECORD, FECHA5), sizeof(KAL_RECORD::FECHA5)},
    {"KAL:FECHA6", store::FieldType::Date, offsetof(KAL_RECORD, FECHA6), sizeof(KAL_RECORD::FECHA6)},
    {"KAL:FECHA7", store::FieldType::Date, offsetof(KAL_RECORD, FECHA7), sizeof(KAL_RECORD::FECHA7)},
    {"KAL:FECHA8", store::FieldType::Date, offsetof(KAL_RECORD, FECHA8), sizeof(KAL_RECORD::FECHA8)},
    {"KAL:FECHA9", store::FieldType::Date, offsetof(KAL_RECORD, FECHA9), sizeof(KAL_RECORD::FECHA9)},
    {"KAL:FECHA10", store::FieldType::Date, offsetof(KAL_RECORD, FECHA10), sizeof(KAL_RECORD::FECHA10)},
    {"KAL:FECHA11", store::FieldType::Date, offsetof(KAL_RECORD, FECHA11), sizeof(KAL_RECORD::FECHA11)},
    {"KAL:FECHA12", store::FieldType::Date, offsetof(KAL_RECORD, FECHA12), sizeof(KAL_RECORD::FECHA12)},
    {"KAL:AC", store::FieldType::String, offsetof(KAL_RECORD, AC), sizeof(KAL_RECORD::AC)},
    {"KAL:AM", store::FieldType::String, offsetof(KAL_RECORD, AM), sizeof(KAL_RECORD::AM)},
    {"KAL:TOTALFALTAS", store::FieldType::Long, offsetof(KAL_RECORD, TOTALFALTAS), sizeof(KAL_RECORD::TOTALFALTAS)},
    {"KAL:ASISTENCIAS", store::FieldType::Long, offsetof(KAL_RECORD, ASISTENCIAS), sizeof(KAL_RECORD::ASISTENCIAS)},
    {"KAL:PORCENTAJE", store::FieldType::Long, offsetof(KAL_RECORD, PORCENTAJE), sizeof(KAL_RECORD::PORCENTAJE)},
    {"KAL:COD_CURSO", store::FieldType::Long, offsetof(KAL_RECORD, COD_CURSO), sizeof(KAL_RECORD::COD_CURSO)},
    {"KAL:INGRESO", store::FieldType::String, offsetof(KAL_RECORD, INGRESO), sizeof(KAL_RECORD::INGRESO)},
    {"KAL:OPERADOR", store::FieldType::String, offsetof(KAL_RECORD, OPERADOR), sizeof(KAL_RECORD::OPERADOR)},
    {"KAL:OBSERVACION1", store::FieldType::String, offsetof(KAL_RECORD, OBSERVACION1), sizeof(KAL_RECORD::OBSERVACION1)},
    {"KAL:OBSERVACION2", store::FieldType::String, offsetof(KAL_RECORD, OBSERVACION2), sizeof(KAL_RECORD::OBSERVACION2)},
    {"KAL:OBSERVACION3", store::FieldType::String, offsetof(KAL_RECORD, OBSERVACION3), sizeof(KAL_RECORD::OBSERVACION3)},
    {"KAL:OBSERVACION4", store::FieldType::String, offsetof(KAL_RECORD, OBSERVACION4), sizeof(KAL_RECORD::OBSERVACION4)},
    {"KAL:OBSERVACION5", store::FieldType::String, offsetof(KAL_RECORD, OBSERVACION5), sizeof(KAL_RECORD::OBSERVACION5)},
    {"KAL:OBSERVACION6", store::FieldType::String, offsetof(KAL_RECORD, OBSERVACION6), sizeof(KAL_RECORD::OBSERVACION6)},
    {"KAL:OBSERVACION7", store::FieldType::String, offsetof(KAL_RECORD, OBSERVACION7), sizeof(KAL_RECORD::OBSERVACION7)},
    {"KAL:OBSERVACION8", store::FieldType::String, offsetof(KAL_RECORD, OBSERVACION8), sizeof(KAL_RECORD::OBSERVACION8)},
    {"KAL:OBSERVACION9", store::FieldType::String, offsetof(KAL_RECORD, OBSERVACION9), sizeof(KAL_RECORD::OBSERVACION9)},
    {"KAL:OBSERVACION10", store::FieldType::String, offsetof(KAL_RECORD, OBSERVACION10), sizeof(KAL_RECORD::OBSERVACION10)},
    {"KAL:OBSERVACION11", store::FieldType::String, offsetof(KAL_RECORD, OBSERVACION11), sizeof(KAL_RECORD::OBSERVACION11)},
    {"KAL:OBSERVACION12", store::FieldType::String, offsetof(KAL_RECORD, OBSERVACION12), sizeof(KAL_RECORD::OBSERVACION12)},
    {"KAL:OBSERVACION13", store::FieldType::String, offsetof(KAL_RECORD, OBSERVACION13), sizeof(KAL_RECORD::OBSERVACION13)},
    {"KAL:OBSERVACION14", store::FieldType::String, offsetof(KAL_RECORD, OBSERVACION14), sizeof(KAL_RECORD::OBSERVACION14)},
    {"KAL:OBSERVACION15", store::FieldType::String, offsetof(KAL_RECORD, OBSERVACION15), sizeof(KAL_RECORD::OBSERVACION15)},
    {"KAL:PROMEDIAEN", store::FieldType::Long, offsetof(KAL_RECORD, PROMEDIAEN), sizeof(KAL_RECORD::PROMEDIAEN)},
    {"KAL:CANTIDAD", store::FieldType::Short, offsetof(KAL_RECORD, CANTIDAD), sizeof(KAL_RECORD::CANTIDAD)},
};

// KAL:CLAVE_RENDIMIENTO_ACADEMICO stands apart: it resolves to fields 44, 43, 42 and 41, from the
// annual value back to the first stage, sets the per-field flag on all four, and is the one key in
// these tables with opt false. KAL:CLAVE_MATERIA_SEXO_ALUMNO and its variant ending in 2 share
// fields 5, 3 and 4 and differ in the flag on SEXO and in nocase, so they are not interchangeable.
// KAL:CLAVE_MATERIA_ORDEN_LEGAJO has NRO_REGISTRO as its second component, not NRO_ORDEN.
// KAL:CLAVE_PRIMARIA alone refuses duplicates.
constexpr store::KeyDesc kKALKeys[] = {
    {"KAL:CLAVE_PRIMARIA", {{{field(kKALFields, "KAL:NRO_REGISTRO"), false}}}, 1, /*dup*/ false, /*opt*/ true, /*nocase*/ false, /*primary*/ true},
    {"KAL:CLAVE_LEGAGO", {{{field(kKALFields, "KAL:NRO_LEGAJO"), false}, {field(kKALFields, "KAL:NRO_ORDEN"), false}, {field(kKALFields, "KAL:COD_MATERIA"), false}}}, 3, /*dup*/ true, /*opt*/ true, /*nocase*/ false, /*primary*/ false},
    {"KAL:CLAVE_MATERIA", {{{field(kKALFields, "KAL:COD_MATERIA"), false}}}, 1, /*dup*/ true, /*opt*/ true, /*nocase*/ false, /*primary*/ false},
    {"KAL:CLAVE_ALFA_MATERIAS", {{{field(kKALFields, "KAL:MATERIAS"), false}, {field(kKALFields, "KAL:COD_MATERIA"), false}}}, 2, /*dup*/ true, /*opt*/ true, /*nocase*/ false, /*primary*/ false},
    {"KAL:CLAVE_MATERIA_ORDEN_LEGAJO", {{{field(kKALFields, "KAL:COD_MATERIA"), false}, {field(kKALFields, "KAL:NRO_REGISTRO"), false}, {field(kKALFields, "KAL:NRO_LEGAJO"), false}}}, 3, /*dup*/ true, /*opt*/ true, /*nocase*/ false, /*primary*/ false},
    {"KAL:CLAVE_MATERIA_LEGAJOS", {{{field(kKALFields, "KAL:COD_MATERIA"), false}, {field(kKALFields, "KAL:NRO_LEGAJO"), false}}}, 2, /*dup*/ true, /*opt*/ true, /*nocase*/ true, /*primary*/ false},
    {"KAL:CLAVE_MATERIA_SEXO_ALUMNO", {{{field(kKALFields, "KAL:COD_MATERIA"), false}, {field(kKALFields, "KAL:SEXO"), false}, {field(kKALFields, "KAL:ALUMNO"), false}}}, 3, /*dup*/ true, /*opt*/ true, /*nocase*/ false, /*primary*/ false},
    {"KAL:CLAVE_MATERIA_SEXO_ALUMNO2", {{{field(kKALFields, "KAL:COD_MATERIA"), false}, {field(kKALFields, "KAL:SEXO"), true}, {field(kKALFields, "KAL:ALUMNO"), false}}}, 3, /*dup*/ true, /*opt*/ true, /*nocase*/ true, /*primary*/ false},
    {"KAL:CLAVE_CODMATERIA_ALUALFA", {{{field(kKALFields, "KAL:COD_MATERIA"), false}, {field(kKALFields, "KAL:ALUMNO"), false}}}, 2, /*dup*/ true, /*opt*/ true, /*nocase*/ false, /*primary*/ false},
    {"KAL:CLAVE_RENDIMIENTO_ACADEMICO", {{{field(kKALFields, "KAL:EVALUACION_ANUAL"), true}, {field(kKALFields, "KAL:FINALETAPAIII"), true}, {field(kKALFields, "KAL:FINALETAPAII"), true}, {field(kKALFields, "KAL:FINALETAPAI"), true}}}, 4, /*dup*/ true, /*opt*/ false, /*nocase*/ true, /*primary*/ false},
    {"KAL:CLAVE_PROMEDIAEN_LEGAJO", {{{field(kKALFields, "KAL:PROMEDIAEN"), false}, {field(kKALFields, "KAL:NRO_LEGAJO"), false}}}, 2, /*dup*/ true, /*opt*/ true, /*nocase*/ true, /*primary*/ false},
    {"KAL:CLAVE_LEGAJO_ESTADO_ORDEN_CMATERIA", {{{field(kKALFields, "KAL:NRO_LEGAJO"), false}, {field(kKALFields, "KAL:ETADO"), false}, {field(kKALFields, "KAL:NRO_ORDEN"), false}, {field(kKALFields, "KAL:COD_MATERIA"), false}}}, 4, /*dup*/ true, /*opt*/ true, /*nocase*/ true, /*primary*/ false},
};
}  // namespace

// The same name is used for three things: this descriptor at global scope, the file manager
// pointer in Access and the relation manager pointer in Relate, so code that means the descriptor
// is clearest with a leading ::. The last pair describes the memo, and BindFields binds it with
// this size of 4000, so the buffer returned by KAM.memo() has to be at least that long. A const at
// namespace scope is private to its source file unless it was declared extern beforehand, so the
// header declaration is needed for the dictionary code to reach it.
const store::FileDesc KAMATERIAS{"KAMATERIAS", "KAM", "KAMaterias.TPS", KAM_RECORD::kRecordBytes, kKAMFields, kKAMKeys,
                                 {"KAM:OBJETIVO", 4000}};
// Follows the same pattern with a memo of 1000, which must fit the buffer returned by KAAP.memo().
// The record length comes from the struct's own constant and the two tables are passed as whole
// arrays, so adding a field or key row needs no edit here. A new field does need kRecordBytes to
// cover it.
const store::FileDesc KAAPRENDE{"KAAPRENDE", "KAAP", "KAAPRENDE.TPS", KAAP_RECORD::kRecordBytes, kKAAPFields, kKAAPKeys,
                                {"KAAP:APRENDIZAJE_TRABAJO", 1000}};
// The one table without a memo: its size is 0, and its file manager is built with a null memo
// pointer and bindsMemo false. Giving it a memo later means changing this pair, that constructor
// and KAL_RECORD::clear() together. It is also the one descriptor that sets logChanges; the other
// two leave the member out and get its default.
const store::FileDesc KALIBRETA{"KALIBRETA", "KAL", "KALIBRETA.TPS", KAL_RECORD::kRecordBytes, kKALFields, kKALKeys,
                                {"", 0}, /*logChanges*/ true};

// Resets the whole record in two steps, because the field table and the memo are described
// separately and the memo has no row in kKAMFields. It works on the object it is called on, which
// need not be the thread's KAM buffer, and it changes memory alone without writing to the file.
void KAM_RECORD::clear() {
  // The descriptor tells clearRecord how the bytes are laid out, so it must be the one that
  // belongs to this struct. Passing another table's descriptor would still compile, since all
  // three have the same type, and would then apply the wrong offsets and sizes to this image.
  store::clearRecord(KAMATERIAS, image());
  // Fills the memo with spaces, not zeros, over its full length, so the result has no terminating
  // null and must not be handed to functions that expect a C string. The sizeof relies on c being
  // an array inside the member; if it became a pointer, this would fill just the few bytes of the
  // pointer.
  std::memset(OBJETIVO.c, ' ', sizeof OBJETIVO.c);
}

// Same two steps as KAM_RECORD::clear(), with this table's own descriptor and memo. Leaving out
// the second step would carry the memo text of the previous record over into a new one.
void KAAP_RECORD::clear() {
  store::clearRecord(KAAPRENDE, image());
  // The length is taken from the buffer and not from the 1000 in the descriptor, so the fill
  // covers the whole array even if the two were to differ.
  std::memset(APRENDIZAJE_TRABAJO.c, ' ', sizeof APRENDIZAJE_TRABAJO.c);
}

// One step is enough here, as this table has no memo and everything to be reset is reached through
// the descriptor.
void KAL_RECORD::clear() { store::clearRecord(KALIBRETA, image()); }

// The current record of this table, one copy per thread. Hide_Access_KAMATERIAS takes the
// addresses of its image and memo when constructed, and Init binds the data file to them, so
// records pass through this object. A value stored here by one thread is not seen by another, and
// a pointer into it is valid only while the owning thread lives.
thread_local KAM_RECORD KAM;
// Since the file manager keeps raw pointers into this object, DctKill has to run before the
// thread's storage goes away.
thread_local KAAP_RECORD KAAP;
// Code that needs two records of this table at once has to copy the first one out, because a
// thread has a single bound buffer per table and the next read into it replaces what was there.
thread_local KAL_RECORD KAL;
