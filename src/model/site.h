// Site: the site's folder and every path in it that the system reads or writes, named in this
// one place. Built once at start-up from the working directory, whose paths then read as they
// are typed there ("data/Home.txt"); a site in another folder (a test's) gives paths that begin
// with that folder. A module that owns a file's format may build names inside its folder itself
// (a revision file inside the history folder).
#pragma once

#include <string>
#include <string_view>

namespace model {

// The folder of the templates, within the site's folder.
inline constexpr std::string_view tmplDir = "templates/";

class Site {
 public:
  // The site in folder root: "" for the working directory.
  explicit Site(std::string root = "");

  // "" or the folder, ending with "/".
  const std::string& root() const { return root_; }

  // "data/": the pages, one file each, and the folders below.
  std::string dataDir() const { return root_ + "data/"; }
  // "data/" + title + ".txt".
  std::string pageFile(std::string_view title) const;
  // "data/.history/": every revision of every page, and the change log.
  std::string historyDir() const { return dataDir() + ".history/"; }
  // "data/.history/changes.log".
  std::string changeLog() const { return historyDir() + "changes.log"; }
  // "data/.redirects/": one small file per title that sends readers on to another, holding it.
  std::string redirectsDir() const { return dataDir() + ".redirects/"; }
  // "data/.index/": the page index, a cache of data/.
  std::string indexDir() const { return dataDir() + ".index/"; }
  // "data/.index/pages.db".
  std::string indexFile() const { return indexDir() + "pages.db"; }
  // "data/.index/build.lock": held by the process that builds the index.
  std::string indexBuildLock() const { return indexDir() + "build.lock"; }
  // "data/.outbox/": contact messages not yet taken by the relay.
  std::string outboxDir() const { return dataDir() + ".outbox/"; }
  // "data/failed/": the contact messages the relay refused for good, for the owner to read.
  std::string failedMailDir() const { return dataDir() + "failed/"; }
  // "data/.files/": the owner's uploads, and their history in its .history/.
  std::string filesDir() const { return dataDir() + ".files/"; }
  // "data/.sessions": the owner's session epoch.
  std::string sessionsFile() const { return dataDir() + ".sessions"; }
  // "templates/".
  std::string templatesDir() const { return root_ + std::string(tmplDir); }
  // "static/": the site's own files, served as they are (optional).
  std::string staticDir() const { return root_ + "static/"; }
  // ".env": the settings the environment does not give.
  std::string envFile() const { return root_ + ".env"; }
  // ".owner": the owner's password hash.
  std::string ownerFile() const { return root_ + ".owner"; }
  // ".trusted-proxies": the proxies that may speak for visitors.
  std::string trustedProxiesFile() const { return root_ + ".trusted-proxies"; }

 private:
  std::string root_;
};

// path without the "/" a folder's path ends with here, as the system names folders in its
// errors ("mkdir data/.history: ...").
std::string FolderName(std::string path);

}  // namespace model
