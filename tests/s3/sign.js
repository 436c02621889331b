// Signs each request read from standard input (a JSON array) with the aws4 package and prints
// one Authorization header per line, so the C++ signer can be compared with it. A request
// names its service ("s3" unless it says) and may carry a body; only the headers given are
// signed.
'use strict';
const aws4 = require('aws4');

let input = '';
process.stdin.on('data', chunk => { input += chunk; });
process.stdin.on('end', () => {
  for (const request of JSON.parse(input)) {
    const query = (request.query || [])
      .map(([key, value, bare]) => bare ? encodeURIComponent(key) : `${encodeURIComponent(key)}=${encodeURIComponent(value)}`)
      .join('&');
    const given = Object.keys(request.headers).map(name => name.toLowerCase());
    const signed = aws4.sign({
      service: request.service || 's3',
      region: request.region,
      method: request.method,
      host: request.host,
      path: request.path + (query ? `?${query}` : ''),
      headers: request.headers,
      body: request.body,
      // aws4 adds a Content-Length to a body; it is signed only when the request signed it.
      extraHeadersToIgnore: given.includes('content-length') ? {} : { 'content-length': true },
    }, request.credentials);
    console.log(signed.headers.Authorization);
  }
});
