// Asks the device for its API version and name and shows the version on the back display.
const version = await (await fetch('http://127.0.0.1/api/version')).json();
const name = await (await fetch('http://127.0.0.1/api/name')).json();
console.log('api', version.api_semver, name.name);
const reply = await fetch('http://127.0.0.1/api/display/draw', {
  method: 'POST',
  headers: {'Content-Type': 'application/json'},
  body: JSON.stringify({
    application_name: 'api_fetch',
    elements: [{id: 'version', type: 'text', display: 'back', x: 4, y: 30, text: 'API ' + version.api_semver,
                font: 'normal', color: '#FFFFFFFF'}],
  }),
});
console.log('draw', reply.status);
listen('input', () => {});
