/*
 * Turns a status code into an English phrase, and a whole status into one line for a message or
 * log. The phrase comes from a fixed table; the line adds the code's number and, when there is
 * one, the detail given by whoever made the status. The phrases are English while details made
 * elsewhere may be Spanish, so one line can mix both.
 */
#include "store/status.h"

namespace store {

// The view points at a string literal, so it stays valid for the life of the program. A code
// without a case here gives "Unknown Error".
std::string_view errorText(int code) {
  switch (code) {
    case kOk: return "No Error";
    case kFileNotFound: return "File Not Found";
    case kAccessDenied: return "Access Denied";
    case kRecordNotAvailable: return "Record Not Available";
    case kRecordNotFound: return "Record Not Found";
    case kDuplicateKey: return "Creates Duplicate Key";
    case kRecordHeld: return "Record Is Already Held";
    case kKeysMustBeRebuilt: return "Key File Must Be Rebuilt";
    case kFileAlreadyOpen: return "File Already Open";
    case kRecordChanged: return "Record Changed By Another Station";
    case kNotADataFile: return "Not A KAMO Data File";
    case kFileDamaged: return "Data File Is Damaged";
    case kDecimalOverflow: return "Decimal Value Too Large";
    case kTextNotStorable: return "Text Not Storable In The File's Code Page";
    case kTransactionFailed: return "Transaction Could Not Be Started";
    case kStorageError: return "Storage Error";
    case kInvalidOpenMode: return "Invalid Open Mode";
    case kFileNotOpen: return "File Not Open";
    case kInvalidCommand: return "Invalid Command";
    case kNoCurrentRecord: return "No Current Record";
    case kInvalidValue: return "Invalid Value";
    case kWrongFile: return "Data File Holds Another File";
    case kFileExists: return "File Already Exists";
    case kLogFileRemains: return "Log Of An Earlier File Remains";
    case kServerUnreachable: return "Server Not Reachable";
    case kConnectionLost: return "Connection To The Server Lost";
    case kDiskFull: return "Disk Full";
    case kNewerFormat: return "Data File Made By A Newer Version";
    default: return "Unknown Error";
  }
}

// Keeps the number beside the phrase, so a code the table lacks can still be told apart. With the
// detail "X" the line ends in "): X"; with an empty detail it ends at the parenthesis.
std::string Status::describe() const {
  std::string s(text());
  s += " (" + std::to_string(code_) + ")";
  if (!detail_.empty()) s += ": " + detail_;
  return s;
}

}  // namespace store
