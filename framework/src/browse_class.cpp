#include "framework/browse_class.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "store/codepage.h"
#include "store/data_file.h"
#include "store/key_codec.h"

namespace fw {

void BrowseClass::Init(RelationManager& relation) { relation_ = &relation; }

void BrowseClass::AddField(void* address, std::size_t size) {
  fields_.push_back({address, size, rowSize_});
  rowSize_ += size;
}

char* BrowseClass::Field(int row, int field) { return rows_[row].data.data() + fields_[field].offset; }

const char* BrowseClass::Field(int row, int field) const { return rows_[row].data.data() + fields_[field].offset; }

void BrowseClass::RecordToRow(int row) {
  for (const Field_& f : fields_) std::memcpy(rows_[row].data.data() + f.offset, f.address, f.size);
}

bool BrowseClass::RowShowsRecord(int row) const {
  return std::all_of(fields_.begin(), fields_.end(), [&](const Field_& f) {
    return std::memcmp(rows_[row].data.data() + f.offset, f.address, f.size) == 0;
  });
}

void BrowseClass::RowToRecord(int row) {
  for (const Field_& f : fields_) std::memcpy(f.address, rows_[row].data.data() + f.offset, f.size);
}

std::size_t BrowseClass::ResetQueue() {
  // After a load cut short, the record chosen before it, if it comes back.
  if (selected_ >= 0) chosen_ = rows_[selected_].position;
  const store::Position was = selected_ >= 0 || !complete_ ? chosen_ : store::Position{};
  rows_.clear();
  selected_ = -1;
  FileManager& fm = File();
  if (setLimit_) setLimit_();
  complete_ = false;
  if (fm.SetRange(key_, setLimit_ ? 1 : 0) == kLevelBenign) {
    while (fm.Next() == kLevelBenign) {
      Row r;
      r.data.resize(rowSize_);
      for (const Field_& f : fields_) std::memcpy(r.data.data() + f.offset, f.address, f.size);
      r.position = fm.Position();
      rows_.push_back(std::move(r));
    }
    complete_ = fm.Eof;  // Next ends at the end of the rows and on a failed read alike
  }
  if (!rows_.empty()) {
    selected_ = 0;
    for (std::size_t i = 0; i < rows_.size(); ++i)
      if (rows_[i].position == was) selected_ = static_cast<int>(i);
  }
  UpdateBuffer();
  return rows_.size();
}

void BrowseClass::Select(int index) {
  if (index < 0 || index >= static_cast<int>(rows_.size())) return;
  selected_ = index;
  chosen_ = rows_[index].position;
  UpdateBuffer();
}

void BrowseClass::UpdateBuffer() {
  if (rows_.empty()) File().ClearBuffer();
  else RowToRecord(selected_);
}

void BrowseClass::ReadAheadViewRecord() {
  if (!rows_.empty() && File().File) File().File->readAhead(rows_[selected_].position);
}

int BrowseClass::UpdateViewRecord() {
  if (rows_.empty()) return kLevelBenign;
  return File().Reget(rows_[selected_].position);
}

int BrowseClass::Locate(int field, char c, bool nocase) const {
  // The rows come in the file's key order: first letters compare as the
  // key compares them (store/key_codec.h), so Á is found with A and Ñ
  // after N; a file of an older format, read as it is, in its bytes' order.
  const store::DataFile* file = File().File;
  const store::KeyOrder order = file ? file->keyOrder() : store::KeyOrder::Spanish;
  auto weight = [&](char ch) {
    return store::keyWeight(store::cp::ansiToOem(static_cast<unsigned char>(ch)), nocase, order);
  };
  const unsigned char key = weight(c);
  for (std::size_t i = 0; i < rows_.size(); ++i)
    if (weight(*Field(static_cast<int>(i), field)) >= key) return static_cast<int>(i);
  return -1;
}

int BrowseClass::SaveRow(int row) {
  FileManager& fm = File();
  // The row's fields go over its record as read when editing started, so a
  // change another station made since then is detected, not overwritten.
  if (fm.Position() != rows_[row].position && fm.Reget(rows_[row].position) != kLevelBenign) return kLevelNotify;
  RowToRecord(row);
  const int level = relation_->Update(true);
  RecordToRow(row);  // saved, or the stored version after a refused write
  return level;
}

void BrowseClass::ReloadRow(int row) {
  if (File().Reget(rows_[row].position) == kLevelBenign) RecordToRow(row);
}

}  // namespace fw
