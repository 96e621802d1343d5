// The footprint's floor: the least a program linked with the service's
// libraries holds, with none of the service's code. It initialises libcurl,
// connects to the database with MariaDB Connector/C, serves gRPC on a
// loopback address (every call answers Unimplemented), then opens a TLS
// channel to a gRPC server and waits for it to connect, and stays idle.
//   footprint_floor <listen host:port> <TLS host:port> <CA file> <db host> <db port> <user> <password> <db>
#include <mysql.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <curl/curl.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>

namespace {

// Answers every call Unimplemented.
class NothingServed : public grpc::CallbackGenericService {
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext*) override {
    class Refusal : public grpc::ServerGenericBidiReactor {
     public:
      Refusal() { Finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "")); }
      void OnDone() override { delete this; }
    };
    return new Refusal;
  }
};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "footprint_floor: %s\n", what);
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 9) Fail("usage: footprint_floor listen tls-target ca-file db-host db-port user password db");
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) Fail("curl_global_init failed");
  mysql_library_init(0, nullptr, nullptr);
  MYSQL* database = mysql_init(nullptr);
  if (database == nullptr || mysql_real_connect(database, argv[4], argv[6], argv[7], argv[8],
                                                static_cast<unsigned>(std::atoi(argv[5])), nullptr, 0) == nullptr) {
    Fail("cannot connect to the database");
  }

  NothingServed service;
  grpc::ServerBuilder builder;
  builder.AddListeningPort(argv[1], grpc::InsecureServerCredentials());
  builder.RegisterCallbackGenericService(&service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (server == nullptr) Fail("cannot serve");

  std::ifstream ca_file(argv[3]);
  grpc::SslCredentialsOptions tls;
  tls.pem_root_certs.assign(std::istreambuf_iterator<char>(ca_file), std::istreambuf_iterator<char>());
  std::shared_ptr<grpc::Channel> channel = grpc::CreateChannel(argv[2], grpc::SslCredentials(tls));
  if (!channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(10))) {
    Fail("the TLS channel did not connect");
  }
  server->Wait();
  return 0;
}
