// Reads this app's own settings from the device and shows the greeting on the back display.
const reply = await fetch('http://127.0.0.1/api/apps/settings?app_id=all_settings');
const settings = await reply.json();
console.log('settings', JSON.stringify(settings));
const values = settings.values || {};
await fetch('http://127.0.0.1/api/display/draw', {
  method: 'POST',
  headers: {'Content-Type': 'application/json'},
  body: JSON.stringify({
    application_name: 'all_settings',
    elements: [{id: 'greeting', type: 'text', display: 'back', x: 4, y: 30,
                text: String(values.greeting) + ' ' + String(values.count), font: 'normal', color: '#FFFFFFFF'}],
  }),
});
// Stays until the owner leaves.
listen('input', () => {});
