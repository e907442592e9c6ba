import { useEffect, useState } from 'react';
import { frameAddress } from './address.js';
import { Data } from './bridge.js';
import loading from './assets/startup-loading.gif';

export function Cover() {
  return (
    <div id="loading">
      <div>
        <img src={loading} alt="" />
      </div>
    </div>
  );
}

// The content area: asks the window for its data once, when first shown,
// then frames the web application. The loading cover stays until the
// frame's first load event, whatever the frame loaded (an error page too);
// if Data fails or never answers, there is no frame and the cover stays.
export default function Content({ answer, onAnswer }) {
  const [loaded, setLoaded] = useState(false);
  useEffect(() => {
    let shown = true;
    Data().then(
      (data) => shown && onAnswer({ data }),
      (error) => console.error('Data failed:', error),
    );
    return () => {
      shown = false;
    };
  }, [onAnswer]);
  return (
    <div className="content">
      {!loaded && <Cover />}
      {answer && (
        <iframe
          id="app"
          title="app"
          src={frameAddress(answer.data.app, answer.data.service)}
          onLoad={() => setLoaded(true)}
        />
      )}
    </div>
  );
}
