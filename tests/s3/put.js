// Stores the objects read from standard input (a JSON array of {key, body} or {key, file}) in a
// bucket of the local S3 service at https://127.0.0.1:<port>, so that tests have something to
// browse: the client under test never writes.
'use strict';
const aws4 = require('aws4');
const fs = require('fs');
const https = require('https');

const [port, bucket] = process.argv.slice(2);
const ca = fs.readFileSync(process.env.SSL_CERT_FILE);

function put(key, body) {
  const path = `/${bucket}/` + key.split('/').map(encodeURIComponent).join('/');
  const signed = aws4.sign({
    service: 's3', region: 'us-east-1', method: 'PUT', host: `127.0.0.1:${port}`, path, body,
  }, { accessKeyId: 'S3RVER', secretAccessKey: 'S3RVER' });
  return new Promise((resolve, reject) => {
    const request = https.request({ host: '127.0.0.1', port, method: 'PUT', path, headers: signed.headers, ca }, response => {
      response.resume();
      response.on('end', () => response.statusCode === 200 ? resolve() : reject(new Error(`${key}: ${response.statusCode}`)));
    });
    request.on('error', reject);
    request.end(body);
  });
}

let input = '';
process.stdin.on('data', chunk => { input += chunk; });
process.stdin.on('end', async () => {
  try {
    for (const object of JSON.parse(input))
      await put(object.key, object.file ? fs.readFileSync(object.file) : Buffer.from(object.body));
  } catch (error) {
    console.error(error.message);
    process.exit(1);
  }
});
