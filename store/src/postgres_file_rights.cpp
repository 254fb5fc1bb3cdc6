/*
 * Turns the rights given on one file into SQL text and a JSON row in kamo_rights, and gives them
 * again from that row after the file's tables were upgraded or rebuilt. fileRightsSql() composes
 * the statements without executing them; giveRightsAgain() reads the row through readKept(),
 * checks that the roles and the linked keys still stand, then composes from today's declaration
 * and executes. Where a check does not hold, the guard's function is replaced by one that refuses.
 * The row is the shared state: rightsJson(), wellFormedSql() and readKept() must agree on its
 * member names and types.
 */
#include "postgres_file_rights.h"

#include <cstdio>
#include <map>

#include "engine.h"

namespace store::engine::pg {
namespace {

// A JSON string.
std::string json(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string jsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + json(items[i]);
  return out + "]";
}

// Lists are written in the order of the vectors, and readKept() sorts by position to restore it. A
// member renamed here must be renamed in wellFormedSql() and readKept() too.
std::string rightsJson(const KeptRights& kept) {
  std::string rules = "[";
  for (std::size_t r = 0; r < kept.rules.size(); ++r) {
    const ValueRule& rule = kept.rules[r];
    std::string alternatives = "[";
    for (std::size_t a = 0; a < rule.alternatives.size(); ++a) {
      std::string tests = "[";
      for (std::size_t t = 0; t < rule.alternatives[a].size(); ++t) {
        const FieldTest& test = rule.alternatives[a][t];
        // The operator is stored as its number in FieldTest::Op and cast straight back on reading,
        // so those numbers are part of the stored format: renumbering the enumerators would change
        // the meaning of rows already kept.
        tests += std::string(t ? "," : "") + "{\"field\":" + json(test.field) +
                 ",\"op\":" + std::to_string(static_cast<int>(test.op)) + ",\"cents\":" + std::to_string(test.cents) +
                 ",\"text\":" + json(test.text) + ",\"other\":" + json(test.other) + "}";
      }
      alternatives += (a ? "," : "") + tests + "]";
    }
    rules += std::string(r ? "," : "") + "{\"fields\":" + jsonList(rule.fields) + ",\"alternatives\":" + alternatives +
             "],\"why\":" + json(rule.why) + "}";
  }
  std::string links = "[";
  for (std::size_t l = 0; l < kept.links.size(); ++l) {
    const LinkFacts& link = kept.links[l];
    std::string copies = "[";
    for (std::size_t c = 0; c < link.copies.size(); ++c) {
      const LinkFacts::Copy& copy = link.copies[c];
      copies += std::string(c ? "," : "") + "{\"ours\":" + json(copy.ours) + ",\"theirs\":" + json(copy.theirs) +
                ",\"offset\":" + std::to_string(copy.offset) + ",\"size\":" + std::to_string(copy.size) +
                ",\"type\":" + std::to_string(copy.type) + "}";
    }
    links += std::string(l ? "," : "") + "{\"field\":" + json(link.field) + ",\"file\":" + json(link.file) +
             ",\"keys\":" + json(link.keys) + ",\"key\":" + json(link.key) +
             ",\"column\":" + std::to_string(link.column) + ",\"nocase\":" + (link.nocase ? "true" : "false") +
             ",\"descending\":" + (link.descending ? "true" : "false") + ",\"type\":" + std::to_string(link.type) +
             ",\"record_size\":" + std::to_string(link.recordSize) + ",\"copies\":" + copies +
             "],\"why\":" + json(link.why) + "}";
  }
  return "{\"changeable\":" + jsonList(kept.changeable) + ",\"rules\":" + rules + "],\"links\":" + links +
         "],\"own_key\":" + json(kept.ownKey) + "}";
}

// Whether `rights` (an SQL jsonb expression) has the shape rightsJson()
// writes, every member there with its type: a row damaged or written by
// hand otherwise counts as nothing kept.
std::string wellFormedSql(const std::string& rights) {
  // The test names the element as alias.v, so nested lists need aliases of their own: the tests
  // `t` sit inside the alternatives `a`, which sit inside the rules `r`. An empty array passes,
  // having no element to fail.
  auto all = [](const std::string& array, const std::string& alias, const std::string& test) {
    return "jsonb_typeof(" + array + ") = 'array' AND NOT EXISTS (SELECT 1 FROM jsonb_array_elements(" + array +
           ") " + alias + "(v) WHERE NOT (" + test + "))";
  };
  auto is = [](const std::string& v, const char* member, const char* type) {
    return "jsonb_typeof(" + v + "->'" + member + "') = '" + type + "'";
  };
  const std::string test = "jsonb_typeof(t.v) = 'object' AND " + is("t.v", "field", "string") + " AND " +
                           is("t.v", "op", "number") + " AND " + is("t.v", "cents", "number") + " AND " +
                           is("t.v", "text", "string") + " AND " + is("t.v", "other", "string");
  const std::string rule = "jsonb_typeof(r.v) = 'object' AND " + is("r.v", "why", "string") + " AND " +
                           all("r.v->'fields'", "f", "jsonb_typeof(f.v) = 'string'") + " AND " +
                           all("r.v->'alternatives'", "a", all("a.v", "t", test));
  const std::string copy = "jsonb_typeof(c.v) = 'object' AND " + is("c.v", "ours", "string") + " AND " +
                           is("c.v", "theirs", "string") + " AND " + is("c.v", "offset", "number") + " AND " +
                           is("c.v", "size", "number") + " AND " + is("c.v", "type", "number");
  std::string link = "jsonb_typeof(l.v) = 'object' AND " + all("l.v->'copies'", "c", copy);
  for (const char* member : {"field", "file", "keys", "key", "why"}) link += " AND " + is("l.v", member, "string");
  for (const char* member : {"column", "type", "record_size"}) link += " AND " + is("l.v", member, "number");
  for (const char* member : {"nocase", "descending"}) link += " AND " + is("l.v", member, "boolean");
  // A member missing at this top level gives a null jsonb_typeof(), so the condition is not true
  // and the WHERE in readKept() selects no row.
  return "(jsonb_typeof(" + rights + ") = 'object' AND " + is(rights, "own_key", "string") + " AND " +
         all(rights + "->'changeable'", "x", "jsonb_typeof(x.v) = 'string'") + " AND " +
         all(rights + "->'rules'", "r", rule) + " AND " + all(rights + "->'links'", "l", link) + ")";
}

// What is kept for the file whose tables are named `base`, read back from
// the JSON by the server itself. `found`: whether anything well formed is.
Status readKept(Session& s, const std::string& schema, const std::string& base, bool& found, KeptRights& kept) {
  const std::string what = "leyendo los permisos guardados de " + base;
  const std::string from = " FROM " + schema + ".kamo_rights k";
  const std::string where = " WHERE k.file = $1";
  // The shape is tested in the same WHERE as the name, so a malformed row looks just like no row.
  // The queries below lean on this: they unfold arrays and cast numbers and booleans without
  // testing them again.
  Result row = s.run("SELECT writers, readers, rights->>'own_key'" + from + where + " AND " + wellFormedSql("k.rights"),
                     Params().text(base));
  if (!row.ok()) return s.failure(row, what);
  found = row.rows() > 0;
  if (!found) return {};
  kept = KeptRights{row.text(0, 0), row.text(0, 1), {}, {}, {}, row.text(0, 2)};
  // WITH ORDINALITY numbers the elements from 1 in array order; SQL promises no order of rows
  // unless they are sorted by that number.
  Result changeable = s.run("SELECT c.x" + from + ", jsonb_array_elements_text(k.rights->'changeable') WITH "
                            "ORDINALITY c(x, i)" + where + " ORDER BY c.i",
                            Params().text(base));
  if (!changeable.ok()) return s.failure(changeable, what);
  for (int i = 0; i < changeable.rows(); ++i) kept.changeable.push_back(changeable.text(i, 0));
  const std::string rules = ", jsonb_array_elements(k.rights->'rules') WITH ORDINALITY r(v, i)";
  // One row comes back for each pair of rule and field, with the reason repeated on it. A rule
  // with an empty list of fields gives no row and so is not read back.
  Result fields = s.run("SELECT r.i, r.v->>'why', f.x" + from + rules +
                            ", jsonb_array_elements_text(r.v->'fields') WITH ORDINALITY f(x, j)" + where +
                            " ORDER BY r.i, f.j",
                        Params().text(base));
  if (!fields.ok()) return s.failure(fields, what);
  // From a rule's position in the JSON, counted from 1, to its index in kept.rules. The two drift
  // apart when a rule has no fields: if the second of three has none, position 1 maps to 0 and
  // position 3 to 1.
  std::map<std::int64_t, std::size_t> ruleAt;
  for (int i = 0; i < fields.rows(); ++i) {
    auto [at, isNew] = ruleAt.emplace(fields.int64(i, 0), kept.rules.size());
    if (isNew) kept.rules.push_back(ValueRule{{}, {}, fields.text(i, 1)});
    kept.rules[at->second].fields.push_back(fields.text(i, 2));
  }
  Result tests = s.run("SELECT r.i, a.j, t.v->>'field', (t.v->>'op')::int, (t.v->>'cents')::bigint, t.v->>'text', "
                       "t.v->>'other'" + from + rules +
                           ", jsonb_array_elements(r.v->'alternatives') WITH ORDINALITY a(v, j), "
                           "jsonb_array_elements(a.v) WITH ORDINALITY t(v, m)" + where + " ORDER BY r.i, a.j, t.m",
                       Params().text(base));
  if (!tests.ok()) return s.failure(tests, what);
  std::int64_t lastAlternative = -1, lastRule = -1;
  for (int i = 0; i < tests.rows(); ++i) {
    const auto at = ruleAt.find(tests.int64(i, 0));
    if (at == ruleAt.end()) continue;  // a rule on no field tests nothing
    ValueRule& rule = kept.rules[at->second];
    // Both positions are compared, because alternatives are numbered anew within a rule:
    // alternative 1 of rule 1 may be followed directly by alternative 1 of rule 2. The -1 above
    // matches no position, so the first row opens an alternative.
    if (tests.int64(i, 0) != lastRule || tests.int64(i, 1) != lastAlternative) rule.alternatives.emplace_back();
    lastRule = tests.int64(i, 0);
    lastAlternative = tests.int64(i, 1);
    rule.alternatives.back().push_back(FieldTest{tests.text(i, 2), static_cast<FieldTest::Op>(tests.int64(i, 3)),
                                                 tests.int64(i, 4), tests.text(i, 5), tests.text(i, 6)});
  }
  const std::string links = ", jsonb_array_elements(k.rights->'links') WITH ORDINALITY l(v, i)";
  // A link has its row whether or not it has copies, so its index in kept.links is its position
  // less 1, which the copies below count on.
  Result link = s.run("SELECT l.v->>'field', l.v->>'file', l.v->>'keys', l.v->>'key', (l.v->>'column')::int, "
                      "(l.v->>'nocase')::boolean, (l.v->>'descending')::boolean, (l.v->>'type')::int, "
                      "(l.v->>'record_size')::int, l.v->>'why'" + from + links + where + " ORDER BY l.i",
                      Params().text(base));
  if (!link.ok()) return s.failure(link, what);
  for (int i = 0; i < link.rows(); ++i)
    kept.links.push_back(LinkFacts{link.text(i, 0), link.text(i, 1), link.text(i, 2), link.text(i, 3),
                                   static_cast<int>(link.int64(i, 4)), link.truth(i, 5), link.truth(i, 6),
                                   static_cast<int>(link.int64(i, 7)), static_cast<int>(link.int64(i, 8)), {},
                                   link.text(i, 9)});
  Result copies = s.run("SELECT l.i, c.v->>'ours', c.v->>'theirs', (c.v->>'offset')::int, (c.v->>'size')::int, "
                        "(c.v->>'type')::int" + from + links +
                            ", jsonb_array_elements(l.v->'copies') WITH ORDINALITY c(v, j)" + where +
                            " ORDER BY l.i, c.j",
                        Params().text(base));
  if (!copies.ok()) return s.failure(copies, what);
  for (int i = 0; i < copies.rows(); ++i) {
    // The copies come from a statement of their own, so a position with no link read above is
    // passed over instead of being used as an index.
    const std::int64_t l = copies.int64(i, 0) - 1;
    if (l < 0 || l >= static_cast<std::int64_t>(kept.links.size())) continue;
    kept.links[static_cast<std::size_t>(l)].copies.push_back(
        LinkFacts::Copy{copies.text(i, 1), copies.text(i, 2), static_cast<int>(copies.int64(i, 3)),
                        static_cast<int>(copies.int64(i, 4)), static_cast<int>(copies.int64(i, 5))});
  }
  return {};
}

// The guard's function of `base`'s records, as the server names it
// ("kalibreta_guard()"), or empty when the file has no guard.
Status guardOf(Session& s, const std::string& schema, const std::string& base, std::string& function) {
  // to_regclass() gives null for a table that is not there, so the query finds no row instead of
  // failing. The cast to regprocedure writes the name with its argument list, the form
  // outdatedGuardSql() puts after CREATE OR REPLACE FUNCTION.
  Result g = s.run("SELECT tgfoid::regprocedure::text FROM pg_trigger WHERE tgrelid = to_regclass($1) AND tgname = $2",
                   Params().text(schema + "." + base + "_records").text(base + "_guard"));
  if (!g.ok()) return s.failure(g, "leyendo la guarda de " + base);
  function = g.rows() ? g.text(0, 0) : std::string();
  return {};
}

// Closes a file by replacing the body of its guard's function; the trigger and its condition stay
// as they are. The base name is enough, so it also serves files whose declaration is not at hand.
// A file with no guard is left alone and counts as success.
Status refuseUntilGivenAgain(Session& s, const std::string& schema, const std::string& base) {
  std::string function;
  if (Status st = guardOf(s, schema, base, function); !st.ok() || function.empty()) return st;
  Result r = s.exec(outdatedGuardSql(base, function));
  return r.ok() ? Status() : s.failure(r, "cambiando la guarda de " + base);
}

}  // namespace

std::string keptRightsTableSql(const std::string& schema) {
  return "CREATE TABLE IF NOT EXISTS " + schema + ".kamo_rights (file text PRIMARY KEY, writers text NOT NULL, readers "
         "text NOT NULL, rights jsonb NOT NULL); REVOKE ALL ON " + schema + ".kamo_rights FROM PUBLIC;";
}

// Labels and keys are looked up in today's declaration, so a field that an upgrade moved gets its
// new offset in the guard. The row in kamo_rights is written in the same batch as the rights it
// records. On an error `sql` may hold part of the statements, so execute it only when the status
// is good.
Status fileRightsSql(Session& s, const FileDesc& desc, const std::string& schema, const std::string& owner,
                     bool perPerson, const KeptRights& kept, std::string& sql) {
  const Tables t(desc);
  std::vector<int> changeable;
  for (const std::string& label : kept.changeable) {
    const int i = desc.findField(label);
    if (i < 0) return {kInvalidValue, std::string(desc.label) + " no tiene el campo " + label};
    changeable.push_back(i);
  }
  const std::string writers = s.identifier(kept.writers);
  const std::string readers = kept.readers.empty() ? std::string() : s.identifier(kept.readers);
  const std::string both = writers + (readers.empty() ? "" : ", " + readers);
  const std::string q = schema + ".";
  const std::string tables = q + t.meta + ", " + q + t.records + ", " + q + t.memos + ", " + q + t.changes;
  // REVOKE ALL on a table takes back the privileges on its columns too, so the UPDATE once granted
  // on a key column is gone when its field is no longer changeable. Writers are not given the
  // change log to read.
  sql = "REVOKE ALL ON " + tables + " FROM PUBLIC, " + both + "; REVOKE ALL ON SEQUENCE " + q + t.base +
        "_records_recno_seq, " + q + t.base + "_changes_seq_seq FROM PUBLIC, " + both + "; GRANT SELECT ON " + q +
        t.meta + ", " + q + t.records + ", " + q + t.memos + " TO " + both + ";";
  if (!readers.empty()) sql += " GRANT SELECT ON " + q + t.changes + " TO " + readers + ";";
  if (!changeable.empty()) {
    // UPDATE covers just the columns a save writes: version, image, sum and the keys built on a
    // changeable field. guardSql() takes its keys to recompute from keysUsing() as well, so a
    // column the guard expects to change is one the writers may set.
    std::string columns = "version, image, image_sum";
    for (std::size_t k : keysUsing(desc, changeable)) columns += ", " + keyColumn(k);
    sql += " GRANT UPDATE (" + columns + ") ON " + q + t.records + " TO " + writers + ";";
  }
  std::string guard;
  if (Status st = guardSql(desc, schema, owner, changeable, kept.rules, kept.links, guard); !st.ok()) return st;
  // Row security: with people of their own, a person reads only the
  // records that hold their own value of the owned key; a shared role and
  // the readers read them all.
  if (!kept.ownKey.empty()) {
    const int k = desc.findKey(kept.ownKey);
    if (k < 0) return {kInvalidValue, std::string(desc.label) + " no tiene la clave " + kept.ownKey};
    const std::string table = q + t.records;
    // Once row security is on, a role with no policy sees no rows, so the readers need their own
    // policy below. Policies are dropped first because CREATE POLICY cannot replace one. With
    // perPerson, a null on either side of the comparison selects nothing, so a person without an
    // own_key reads no records.
    sql += " ALTER TABLE " + table + " ENABLE ROW LEVEL SECURITY; DROP POLICY IF EXISTS kamo_writers ON " + table +
           "; CREATE POLICY kamo_writers ON " + table + " FOR SELECT TO " + writers + " USING (" +
           (perPerson ? keyColumn(static_cast<std::size_t>(k)) + " = (SELECT own_key FROM " + q + "kamo_me)"
                      : std::string("true")) +
           "); DROP POLICY IF EXISTS kamo_readers ON " + table + ";";
    if (!readers.empty())
      sql += " CREATE POLICY kamo_readers ON " + table + " FOR SELECT TO " + readers + " USING (true);";
  }
  // No readers is stored as an empty text, not as null: the column is NOT NULL and
  // giveRightsAgain() tests for ''. Giving rights a second time overwrites the row.
  sql += guard + historySql(desc, schema) + ownedSql(desc, schema, owner) + " INSERT INTO " + q +
         "kamo_rights (file, writers, readers, rights) VALUES (" + s.literal(t.base) + ", " + s.literal(kept.writers) +
         ", " + s.literal(kept.readers) + ", " + s.literal(rightsJson(kept)) +
         "::jsonb) ON CONFLICT (file) DO UPDATE SET writers = EXCLUDED.writers, readers = EXCLUDED.readers, rights = "
         "EXCLUDED.rights;";
  return {};
}

// Ends with the rights given again, with the guard made to refuse and a good status, so that the
// owner's transaction can go on, or with an error. It needs a transaction: SET LOCAL lasts until
// the end of one and has no effect outside it.
Status giveRightsAgain(Session& s, const FileDesc& desc) {
  const Tables t(desc);
  const std::string what = "dando otra vez los permisos de " + t.base;
  // The statements' notices (a policy not there to drop) are not the
  // owner's business.
  Result names = s.exec("SET LOCAL client_min_messages = error; SELECT quote_ident(current_schema()), to_regclass(quote_ident(current_schema()) || "
                        "'.kamo_rights') IS NOT NULL");
  if (!names.ok()) return s.failure(names, what);
  const std::string schema = names.text(0, 0);
  bool found = false;
  KeptRights kept;
  if (names.truth(0, 1))
    if (Status st = readKept(s, schema, t.base, found, kept); !st.ok()) return st;
  // Done before `found` is looked at, since other files may read this one's keys even when it has
  // no rights of its own. This file is left out of the query; its links are compared further down.
  if (names.truth(0, 1)) {
    // Guards of other files that read this one's keys, made for other
    // declarations of them.
    Result stale = s.run("SELECT DISTINCT k.file FROM " + schema + ".kamo_rights k, jsonb_array_elements(k.rights->"
                         "'links') l(v) WHERE l.v->>'file' = $1 AND l.v->>'keys' <> $2 AND k.file <> $3 ORDER BY 1",
                         Params().text(std::string(desc.label)).text(identityOf(desc).keys).text(t.base));
    if (!stale.ok()) return s.failure(stale, what);
    for (int i = 0; i < stale.rows(); ++i)
      if (Status st = refuseUntilGivenAgain(s, schema, stale.text(i, 0)); !st.ok()) return st;
  }
  if (!found) return refuseUntilGivenAgain(s, schema, t.base);
  // The roles must still be there, and the files this one's links read
  // must have the keys they had.
  Result roles = s.run("SELECT (SELECT NOT rolcanlogin FROM pg_roles WHERE rolname = $1), $2 = '' OR EXISTS (SELECT 1 "
                       "FROM pg_roles WHERE rolname = $2), (SELECT quote_literal(pg_get_userbyid(relowner)) FROM "
                       "pg_class WHERE oid = to_regclass($3))",
                       Params().text(kept.writers).text(kept.readers).text(schema + "." + t.records));
  if (!roles.ok()) return s.failure(roles, what);
  // The first column is null when the writers' role is gone, the third when the records table is.
  // Otherwise the first is true for a role that cannot log in, which is passed below as perPerson,
  // and the third is the owner's name, already quoted as a literal.
  bool current = !roles.null(0, 0) && roles.truth(0, 1) && !roles.null(0, 2);
  for (const LinkFacts& link : kept.links) {
    if (!current) break;
    // Asked only of a table that is there: a failed statement would spoil
    // the owner's transaction.
    const std::string meta = schema + "." + lower(link.file) + "_meta";
    Result there = s.run("SELECT to_regclass($1) IS NOT NULL", Params().text(meta));
    if (!there.ok()) return s.failure(there, what);
    if (!there.truth(0, 0)) {
      current = false;
      break;
    }
    Result keys = s.exec("SELECT value FROM " + meta + " WHERE name = 'keys'");
    if (!keys.ok()) return s.failure(keys, what);
    // The text must be exactly the one kept with the link; a missing row counts as a difference
    // too. False ends the loop at its next turn.
    current = keys.rows() == 1 && keys.text(0, 0) == link.keys;
  }
  if (!current) return refuseUntilGivenAgain(s, schema, t.base);
  std::string sql;
  // A label or key that the declaration no longer has is an error for the caller here, unlike the
  // mismatches above, which close the guard and succeed.
  if (Status st = fileRightsSql(s, desc, schema, roles.text(0, 2), roles.truth(0, 0), kept, sql); !st.ok()) return st;
  Result r = s.exec(sql);
  return r.ok() ? Status() : s.failure(r, what);
}

}  // namespace store::engine::pg
